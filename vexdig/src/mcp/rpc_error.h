// A JSON-RPC error answered to the client instead of a result.
#pragma once

#include <stdexcept>
#include <string>

namespace vexdig::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

// Thrown by request handlers; the server turns it into the request's error response.
class RpcError : public std::runtime_error {
 public:
  RpcError(int code, std::string message) : std::runtime_error(std::move(message)), code_(code) {}
  [[nodiscard]] int code() const { return code_; }

 private:
  int code_;
};

}  // namespace vexdig::mcp
