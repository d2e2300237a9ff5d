// The server's half of the connection: JSON-RPC messages written one per line.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>

namespace vexdig::mcp {

class ProtocolOutput {
 public:
  // Takes over the open descriptor `fd` and closes it when destroyed.
  explicit ProtocolOutput(int fd);
  ~ProtocolOutput();
  ProtocolOutput(const ProtocolOutput&) = delete;
  ProtocolOutput& operator=(const ProtocolOutput&) = delete;

  // Writes `message` as compact JSON and a line end, flushed, as one unit: lines of
  // concurrent callers never mix. Invalid UTF-8 in texts is replaced. A failed write marks
  // the connection closed; later writes are dropped.
  void write(const nlohmann::json& message);

  // True once a write failed (the client stopped reading).
  [[nodiscard]] bool closed() const { return closed_; }

 private:
  std::mutex lock_;
  std::FILE* file_ = nullptr;
  std::atomic<bool> closed_{false};
};

}  // namespace vexdig::mcp
