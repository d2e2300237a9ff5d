// The running phase of `vexdig serve`: the file watcher and the HTTP API on 127.0.0.1:PORT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "server/http_api.h"
#include "server/server_state.h"

namespace vexdig {

// Starts the live re-indexing of `root`, prints the ready lines, binds `server` to
// 127.0.0.1:`port` unless it is bound already, and answers requests until the process ends.
// Throws vexdig::Error when binding (after the ready lines) or serving fails.
void serve_http(const std::filesystem::path& root, std::shared_ptr<ServerState> state, HttpServer& server,
                std::uint16_t port);

}  // namespace vexdig
