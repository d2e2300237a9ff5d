/*
 * Builds I/O errors from a kind and a message, or from an errno value that supplies both. An
 * os_code_ of 0 marks an error that carries no system code, and it decides both the displayed text
 * and the debug form. Kinds let callers branch without comparing messages, for example to retry on
 * Interrupted.
 */
#include "kerrix_common/io_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "kerrix_common/debug_string.h"

namespace kerrix_common {
namespace {

IoErrorKind kind_of_errno(int code) {
  switch (code) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EADDRINUSE: return IoErrorKind::AddrInUse;
    case EINVAL: return IoErrorKind::InvalidInput;
    case EINTR: return IoErrorKind::Interrupted;
    case ENOMEM: return IoErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return IoErrorKind::Unsupported;
    // Unlisted codes become Other; from_errno still keeps the number in os_code_.
    default: return IoErrorKind::Other;
  }
}

// The text may sit in the local buffer, so returning std::string copies it before the buffer goes
// away.
std::string describe_errno(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be in `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

}  // namespace

std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::AddrInUse: return "AddrInUse";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::InvalidData: return "InvalidData";
    case IoErrorKind::UnexpectedEof: return "UnexpectedEof";
    case IoErrorKind::WriteZero: return "WriteZero";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Unsupported: return "Unsupported";
    case IoErrorKind::OutOfMemory: return "OutOfMemory";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only for a value outside the enumerators, which a cast can produce.
  return "Other";
}

IoError::IoError(IoErrorKind kind, std::string message) : IoError(kind, std::move(message), 0) {}

// display_ is built from message_, so message_ must be declared before it in the class: members
// initialize in declaration order, not in the order listed here. Code 2 with message "x" displays
// as "x (os error 2)".
IoError::IoError(IoErrorKind kind, std::string message, int os_code)
    : kind_(kind),
      message_(std::move(message)),
      display_(os_code == 0 ? message_ : fmt::format("{} (os error {})", message_, os_code)),
      os_code_(os_code) {}

IoError IoError::from_errno(int os_code) {
  return IoError(kind_of_errno(os_code), describe_errno(os_code), os_code);
}

std::string IoError::debug_string() const {
  if (os_code_ != 0) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", os_code_, kind_name(kind_), quoted(message_));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(kind_), quoted(message_));
}

IoError unexpected_eof() {
  return IoError(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
}

}  // namespace kerrix_common
