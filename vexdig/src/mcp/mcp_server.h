// The JSON-RPC 2.0 server of the MCP command: one message (or batch) per input line, the
// initialisation handshake, then every request answered on a pool of worker threads.
//
//   ProtocolOutput output(protocol_fd);
//   serve(service, stdin, output, [] { fmt::print(stderr, "ready\n"); });
#pragma once

#include <cstdio>
#include <functional>

#include "mcp/mcp_service.h"
#include "mcp/protocol_output.h"

namespace vexdig::mcp {

// Reads `input` until it ends or the client stops reading. The first message must be an
// "initialize" request; it is answered before anything else is read. `on_ready` runs when
// the client's "notifications/initialized" arrives. Later requests may run concurrently;
// a request the client cancels before its answer is written gets no answer. Returns once
// every request read has been answered.
//
// Throws vexdig::Error when the input ends before the handshake is complete, when the first
// message is not an "initialize" request, and when reading the input fails.
void serve(McpService& service, std::FILE* input, ProtocolOutput& output, const std::function<void()>& on_ready);

}  // namespace vexdig::mcp
