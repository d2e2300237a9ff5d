// The I/O error of the engine's lower layers: a kind, a message and, for failures of the
// operating system, its error number. Everything that reads bytes (from files or buffers)
// throws it when the bytes end early or fail a format check.
//
//   throw IoError(IoErrorKind::InvalidData, "Reach end of buffer while reading VInt");
//   throw IoError::from_errno(errno);
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kerrix_common {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  AddrInUse,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Interrupted,
  Unsupported,
  OutOfMemory,
  Other,
};

// The kind's name as written in debug forms ("NotFound", "InvalidData", ...).
[[nodiscard]] std::string_view kind_name(IoErrorKind kind);

class IoError : public std::exception {
 public:
  IoError(IoErrorKind kind, std::string message);

  // The error of an operating-system error number: kind derived from the number, message
  // its description.
  [[nodiscard]] static IoError from_errno(int os_code);

  [[nodiscard]] IoErrorKind kind() const { return kind_; }
  // 0 unless the error came from the operating system.
  [[nodiscard]] int os_code() const { return os_code_; }
  // The display text: the message; for operating-system errors "<description> (os error N)".
  [[nodiscard]] const std::string& message() const { return display_; }
  [[nodiscard]] const char* what() const noexcept override { return display_.c_str(); }

  // Os { code: 2, kind: NotFound, message: "No such file or directory" } or
  // Custom { kind: InvalidData, error: "..." }.
  [[nodiscard]] std::string debug_string() const;

 private:
  IoError(IoErrorKind kind, std::string message, int os_code);

  IoErrorKind kind_;
  std::string message_;
  std::string display_;
  int os_code_ = 0;
};

// Short-read error of fixed-width reads: UnexpectedEof, "failed to fill whole buffer".
[[nodiscard]] IoError unexpected_eof();

}  // namespace kerrix_common
