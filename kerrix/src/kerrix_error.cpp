/*
 * Pairs an error kind with a typed payload and renders both as text. The factory functions choose
 * the payload type that belongs to each kind, and the constructor visits the payload once to build
 * message_. debug_string gives a second form, the kind's name with the payload in brackets, while
 * cause exposes the inner message of failed opens alone.
 */
#include "kerrix/kerrix_error.h"

#include <fmt/format.h>

#include "kerrix_common/debug_string.h"

namespace kerrix {
namespace {

// Serves the kinds whose payload is a plain string, where the type alone cannot tell them apart.
// FieldNotFound with "title" gives: The field does not exist: 'title'. A kind not listed returns
// its text unchanged.
std::string text_of(const KerrixError::Kind kind, const std::string& text) {
  using Kind = KerrixError::Kind;
  switch (kind) {
    case Kind::FieldNotFound: return "The field does not exist: '" + text + "'";
    case Kind::InvalidArgument: return "An invalid argument was passed: '" + text + "'";
    case Kind::ErrorInThread: return "An error occurred in a thread: '" + text + "'";
    case Kind::IndexBuilderMissingArgument:
      return "Missing required index builder argument when open/create index: '" + text + "'";
    case Kind::SchemaError: return "Schema error: '" + text + "'";
    case Kind::SystemError: return "System error.'" + text + "'";
    case Kind::InternalError: return "Internal error: '" + text + "'";
    case Kind::DeserializeError: return "Deserialize error: " + text;
    default: return text;
  }
}

}  // namespace

// The file part appears only when a path is known. A comment "bad footer" without a path gives
// "Data corruption: bad footer.", the full stop being added here.
std::string DataCorruption::debug_string() const {
  std::string text = "Data corruption";
  if (filepath) text += " (in file `" + kerrix_common::quoted(filepath->string()) + "`)";
  return text + ": " + comment + ".";
}

// The switch has no default, so compilers that warn about unhandled enumerators will point out a
// new kind that lacks a name. The return after it covers values outside the listed ones.
std::string_view kind_name(KerrixError::Kind kind) {
  using Kind = KerrixError::Kind;
  switch (kind) {
    case Kind::OpenDirectoryError: return "OpenDirectoryError";
    case Kind::OpenReadError: return "OpenReadError";
    case Kind::OpenWriteError: return "OpenWriteError";
    case Kind::IndexAlreadyExists: return "IndexAlreadyExists";
    case Kind::LockFailure: return "LockFailure";
    case Kind::IoError: return "IoError";
    case Kind::DataCorruption: return "DataCorruption";
    case Kind::Poisoned: return "Poisoned";
    case Kind::FieldNotFound: return "FieldNotFound";
    case Kind::InvalidArgument: return "InvalidArgument";
    case Kind::ErrorInThread: return "ErrorInThread";
    case Kind::IndexBuilderMissingArgument: return "IndexBuilderMissingArgument";
    case Kind::SchemaError: return "SchemaError";
    case Kind::SystemError: return "SystemError";
    case Kind::IncompatibleIndex: return "IncompatibleIndex";
    case Kind::InternalError: return "InternalError";
    case Kind::DeserializeError: return "DeserializeError";
  }
  return "InternalError";
}

// The visit reads payload_ and kind_, not the payload parameter, which has already been moved
// from.
KerrixError::KerrixError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {
  message_ = std::visit(
      [this](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        // if constexpr compiles only the branch that fits the payload type, which lets each one
        // call functions the other types lack.
        if constexpr (std::is_same_v<T, OpenDirectoryError>) {
          return "Failed to open the directory: '" + value.debug_string() + "'";
        } else if constexpr (std::is_same_v<T, OpenReadError>) {
          return "Failed to open file for read: '" + value.debug_string() + "'";
        } else if constexpr (std::is_same_v<T, OpenWriteError>) {
          return "Failed to open file for write: '" + value.debug_string() + "'";
        } else if constexpr (std::is_same_v<T, LockFailure>) {
          return "Failed to acquire Lockfile: " + value.error.debug_string() + ". " +
                 kerrix_common::quoted_optional(value.text);
        } else if constexpr (std::is_same_v<T, SharedIoError>) {
          // The payload is a handle that is dereferenced here without a check, so io must be given
          // one that is not null.
          return "An IO error occurred: '" + value->message() + "'";
        } else if constexpr (std::is_same_v<T, DataCorruption>) {
          return "Data corrupted: '" + value.debug_string() + "'";
        } else if constexpr (std::is_same_v<T, Incompatibility>) {
          return value.debug_string();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return text_of(kind_, value);
        } else if (kind_ == Kind::IndexAlreadyExists) {
          // The payload says nothing in this last branch, so the kind decides. A new payload type
          // without its own branch above would also compile into it and get one of these two
          // texts.
          return "Index already exists";
        } else {
          return "A thread holding the locked panicked and poisoned the lock";
        }
      },
      payload_);
}

// The braces in these factories call the two-argument constructor, which has to stay non-explicit
// for this form to compile.
KerrixError KerrixError::open_directory(OpenDirectoryError error) {
  return {Kind::OpenDirectoryError, std::move(error)};
}
KerrixError KerrixError::open_read(OpenReadError error) {
  return {Kind::OpenReadError, std::move(error)};
}
KerrixError KerrixError::open_write(OpenWriteError error) {
  return {Kind::OpenWriteError, std::move(error)};
}
// There is nothing to carry beyond the kind, so the payload is the empty std::monostate.
KerrixError KerrixError::index_already_exists() {
  return {Kind::IndexAlreadyExists, std::monostate{}};
}
// Kind::LockFailure is the enumerator, and the second LockFailure is the payload struct that joins
// the error with its optional text.
KerrixError KerrixError::lock_failure(LockError error, std::optional<std::string> text) {
  return {Kind::LockFailure, LockFailure{std::move(error), std::move(text)}};
}
KerrixError KerrixError::io(SharedIoError error) {
  return {Kind::IoError, std::move(error)};
}
KerrixError KerrixError::data_corruption(DataCorruption corruption) {
  return {Kind::DataCorruption, std::move(corruption)};
}
KerrixError KerrixError::poisoned() {
  return {Kind::Poisoned, std::monostate{}};
}
// The string factories differ only in their Kind. A mismatched one would still compile, yet
// message_ and debug_string would name the wrong error.
KerrixError KerrixError::field_not_found(std::string field_name) {
  return {Kind::FieldNotFound, std::move(field_name)};
}
KerrixError KerrixError::invalid_argument(std::string text) {
  return {Kind::InvalidArgument, std::move(text)};
}
KerrixError KerrixError::error_in_thread(std::string text) {
  return {Kind::ErrorInThread, std::move(text)};
}
KerrixError KerrixError::index_builder_missing_argument(std::string argument) {
  return {Kind::IndexBuilderMissingArgument, std::move(argument)};
}
KerrixError KerrixError::schema_error(std::string text) {
  return {Kind::SchemaError, std::move(text)};
}
KerrixError KerrixError::system_error(std::string text) {
  return {Kind::SystemError, std::move(text)};
}
KerrixError KerrixError::incompatible_index(Incompatibility incompatibility) {
  return {Kind::IncompatibleIndex, incompatibility};
}
KerrixError KerrixError::internal_error(std::string text) {
  return {Kind::InternalError, std::move(text)};
}
KerrixError KerrixError::deserialize_error(std::string message) {
  return {Kind::DeserializeError, std::move(message)};
}

// Renders the payload first and then puts the kind's name in front of it.
std::string KerrixError::debug_string() const {
  const std::string payload = std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "";
        } else if constexpr (std::is_same_v<T, LockFailure>) {
          return value.error.debug_string() + ", " + kerrix_common::quoted_optional(value.text);
        } else if constexpr (std::is_same_v<T, SharedIoError>) {
          return value->debug_string();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return kerrix_common::quoted(value);
        } else {
          // The remaining payload types must offer debug_string; a new one without it fails to
          // compile here.
          return value.debug_string();
        }
      },
      payload_);
  const std::string_view name = kind_name(kind_);
  // Testing for std::monostate keeps a payload with empty text apart from no payload at all:
  // Poisoned prints as the bare name, while the former still gets its brackets.
  return payload.empty() && std::holds_alternative<std::monostate>(payload_) ? std::string(name)
                                                                             : fmt::format("{}({})", name, payload);
}

// Tries the three open errors in turn, of which at most one can be held by the payload. Other
// kinds, IoError among them, give nullopt.
std::optional<std::string> KerrixError::cause() const {
  if (const auto* error = open_directory_error()) return error->message();
  if (const auto* error = open_read_error()) return error->message();
  if (const auto* error = open_write_error()) return error->message();
  return std::nullopt;
}

}  // namespace kerrix
