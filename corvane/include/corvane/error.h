// The error of the corvane library: a message with the chain of its causes, outermost
// first. Every failure of the library reaches its callers as this type; foreign
// exceptions (ONNX Runtime, the file system, JSON) are turned into it at the boundary.
//
//   throw corvane::Error("Failed to retrieve onnx/model.onnx", cause);
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace corvane {

// What went wrong, for callers that decide by it; most errors are `Other`.
enum class ErrorKind {
  Other,
  InvalidData,  // a file or value that cannot be parsed or does not make sense
  Io,           // the file system refused an operation
};

class Error : public std::exception {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other) : message_(std::move(message)), kind_(kind) {}
  // `context` becomes the message; the cause's message and its own causes follow it in
  // the chain. The kind is the cause's when it is a corvane::Error.
  Error(std::string context, const std::exception& cause);

  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::vector<std::string>& causes() const { return causes_; }
  [[nodiscard]] ErrorKind kind() const { return kind_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;
  ErrorKind kind_ = ErrorKind::Other;
};

}  // namespace corvane
