/*
 * Turns each JSON message into one line on a stdio stream that owns the descriptor. The text is
 * built before the lock is taken, so the lock covers just the closed check and the output.
 */
#include "mcp/protocol_output.h"

#include <unistd.h>

#include <string>

#include "common/error.h"

namespace vexdig::mcp {

ProtocolOutput::ProtocolOutput(int fd) : file_(::fdopen(fd, "w")) {
  // A constructor that throws gets no destructor call, so the descriptor must be closed here.
  if (file_ == nullptr) {
    ::close(fd);
    throw Error("Failed to open the protocol output");
  }
}

ProtocolOutput::~ProtocolOutput() {
  std::fclose(file_);
}

void ProtocolOutput::write(const nlohmann::json& message) {
  std::string line = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  line += '\n';
  const std::lock_guard lock(lock_);
  if (closed_) return;
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) closed_ = true;
}

}  // namespace vexdig::mcp
