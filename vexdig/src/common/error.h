// The error of the vexdig program: a message with the chain of its causes, outermost
// first. Commands throw it; `with_context` adds a layer as it travels up; the entry point
// alone prints it (`report`).
//
//   auto text = with_context("Failed to read config", [&] { return read(path); });
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vexdig {

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  // An error carried over from a library with its own chain of causes.
  Error(std::string message, std::vector<std::string> causes)
      : message_(std::move(message)), causes_(std::move(causes)) {}
  // `context` becomes the message; the cause's message and causes follow it in the chain.
  Error(std::string context, const std::exception& cause);

  [[nodiscard]] const char* what() const noexcept override { return message_.c_str(); }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] const std::vector<std::string>& causes() const { return causes_; }

  // "Error: <message>", then, when there are causes, an empty line, "Caused by:" and the
  // causes indented (numbered when more than one). Ends with a line end.
  [[nodiscard]] std::string report() const;

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

// Throws "<path>: <the system's text for errno value `error`>".
[[noreturn]] void throw_system_error(const std::filesystem::path& path, int error);

// Runs `body`; any exception it throws is rethrown as an Error with `context` on top.
// `context` is a text or a callable giving one (evaluated only on failure).
template <typename Context, typename Body>
decltype(auto) with_context(Context&& context, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& cause) {
    if constexpr (std::is_invocable_v<Context>) {
      throw Error(std::string(context()), cause);
    } else {
      throw Error(std::string(context), cause);
    }
  }
}

}  // namespace vexdig
