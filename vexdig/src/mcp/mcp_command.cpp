#include "mcp/mcp_command.h"

#include <fmt/format.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <system_error>

#include "common/error.h"
#include "common/store_path.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_service.h"
#include "mcp/protocol_output.h"

namespace vexdig {
namespace {

// Keeps standard output for protocol messages alone: gives a copy of its descriptor for them
// and points descriptor 1 at standard error, so that nothing else any code writes to standard
// output can reach the client.
int take_protocol_descriptor() {
  std::fflush(stdout);
  const int protocol = ::dup(STDOUT_FILENO);
  if (protocol < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    throw Error(fmt::format("Failed to set up standard output: {}", std::generic_category().message(errno)));
  }
  return protocol;
}

}  // namespace

void run_mcp_server(const std::optional<std::string>& path) {
  const std::filesystem::path store_path = get_db_path(path);
  mcp::ProtocolOutput output(take_protocol_descriptor());
  // A client that goes away shows as a failed write, not as a fatal signal.
  std::signal(SIGPIPE, SIG_IGN);

  fmt::print(stderr, "Starting vexdig MCP server...\nDatabase path: {}\n", store_path.string());
  std::fflush(stderr);
  mcp::McpService service(store_path);
  mcp::serve(service, stdin, output, [] {
    fmt::print(stderr, "MCP server ready. Waiting for requests...\n");
    std::fflush(stderr);
  });
}

}  // namespace vexdig
