// The one error type of the full-text engine. Every fallible engine operation returns its
// value or throws a KerrixError; lower-level failures (I/O errors, directory and lock
// errors, data corruption) are converted where they enter an engine operation
// (`convert_errors`) and travel up unchanged from there.
//
//   throw KerrixError::invalid_argument("no schema passed");
//   auto meta = convert_errors([&] { return directory.atomic_read("meta.json"); });
//
// `what()` is the message a user reads; `debug_string()` the structured form
// (`InvalidArgument("no schema passed")`). Copies share the I/O error of `IoError`.
// Thread safety: an immutable value, passed freely between threads.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "kerrix/directory/directory_error.h"
#include "kerrix/version.h"
#include "kerrix_common/io_error.h"

namespace kerrix {

// A corrupt file: the path relative to the index folder when known, and what is wrong.
struct DataCorruption {
  std::optional<std::filesystem::path> filepath;
  std::string comment;

  [[nodiscard]] static DataCorruption with_path(std::filesystem::path path, std::string comment) {
    return {std::move(path), std::move(comment)};
  }
  [[nodiscard]] static DataCorruption comment_only(std::string comment) { return {std::nullopt, std::move(comment)}; }

  // "Data corruption (in file `\"meta.json\"`): bad." or "Data corruption: bad."
  [[nodiscard]] std::string debug_string() const;
};

class KerrixError : public std::exception {
 public:
  // In declaration order.
  enum class Kind {
    OpenDirectoryError,
    OpenReadError,
    OpenWriteError,
    IndexAlreadyExists,
    LockFailure,
    IoError,
    DataCorruption,
    Poisoned,
    FieldNotFound,
    InvalidArgument,
    ErrorInThread,
    IndexBuilderMissingArgument,
    SchemaError,
    SystemError,
    IncompatibleIndex,
    InternalError,
    DeserializeError,
  };

  struct LockFailure {
    LockError error;
    std::optional<std::string> text;
  };

  [[nodiscard]] static KerrixError open_directory(OpenDirectoryError error);
  [[nodiscard]] static KerrixError open_read(OpenReadError error);
  [[nodiscard]] static KerrixError open_write(OpenWriteError error);
  [[nodiscard]] static KerrixError index_already_exists();
  [[nodiscard]] static KerrixError lock_failure(LockError error, std::optional<std::string> text = std::nullopt);
  [[nodiscard]] static KerrixError io(SharedIoError error);
  [[nodiscard]] static KerrixError io(kerrix_common::IoError error) { return io(share(std::move(error))); }
  [[nodiscard]] static KerrixError data_corruption(DataCorruption corruption);
  [[nodiscard]] static KerrixError poisoned();
  [[nodiscard]] static KerrixError field_not_found(std::string field_name);
  [[nodiscard]] static KerrixError invalid_argument(std::string text);
  [[nodiscard]] static KerrixError error_in_thread(std::string text);
  [[nodiscard]] static KerrixError index_builder_missing_argument(std::string argument);
  [[nodiscard]] static KerrixError schema_error(std::string text);
  [[nodiscard]] static KerrixError system_error(std::string text);
  [[nodiscard]] static KerrixError incompatible_index(Incompatibility incompatibility);
  [[nodiscard]] static KerrixError internal_error(std::string text);
  // A stored document that cannot be decoded; `message` is the decoding error's text.
  [[nodiscard]] static KerrixError deserialize_error(std::string message);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::string debug_string() const;
  // The directory variants report their payload's own message as the underlying cause.
  [[nodiscard]] std::optional<std::string> cause() const;

  // Payload access; each is set only for its kinds.
  [[nodiscard]] const OpenDirectoryError* open_directory_error() const {
    return std::get_if<OpenDirectoryError>(&payload_);
  }
  [[nodiscard]] const OpenReadError* open_read_error() const { return std::get_if<OpenReadError>(&payload_); }
  [[nodiscard]] const OpenWriteError* open_write_error() const { return std::get_if<OpenWriteError>(&payload_); }
  [[nodiscard]] const LockFailure* lock_failure_payload() const { return std::get_if<LockFailure>(&payload_); }
  [[nodiscard]] const SharedIoError* io_error() const { return std::get_if<SharedIoError>(&payload_); }
  [[nodiscard]] const DataCorruption* data_corruption_payload() const { return std::get_if<DataCorruption>(&payload_); }
  [[nodiscard]] const Incompatibility* incompatibility() const { return std::get_if<Incompatibility>(&payload_); }
  // The text of the kinds that carry one (FieldNotFound, InvalidArgument, ...).
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&payload_); }

 private:
  using Payload = std::variant<std::monostate, OpenDirectoryError, OpenReadError, OpenWriteError, LockFailure,
                               SharedIoError, DataCorruption, Incompatibility, std::string>;
  KerrixError(Kind kind, Payload payload);

  Kind kind_;
  Payload payload_;
  std::string message_;
};

// The variant's name ("OpenReadError", "LockFailure", ...).
[[nodiscard]] std::string_view kind_name(KerrixError::Kind kind);

// Runs `body`; an IoError, directory error (other than DeleteError), LockError or
// DataCorruption leaving it is rethrown as the matching KerrixError.
template <typename Body>
decltype(auto) convert_errors(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const kerrix_common::IoError& error) {
    throw KerrixError::io(error);
  } catch (const OpenDirectoryError& error) {
    throw KerrixError::open_directory(error);
  } catch (const OpenReadError& error) {
    throw KerrixError::open_read(error);
  } catch (const OpenWriteError& error) {
    throw KerrixError::open_write(error);
  } catch (const LockError& error) {
    throw KerrixError::lock_failure(error);
  }
}

}  // namespace kerrix
