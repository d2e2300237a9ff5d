// The running phase of `vexdig serve`: the file watcher and the HTTP API on 127.0.0.1:PORT.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "server/server_state.h"

namespace vexdig {

// Starts the live re-indexing of `root`, prints the ready lines, binds 127.0.0.1:`port`
// and answers requests until the process ends. Throws vexdig::Error when binding (after the ready lines) or serving fails.
void serve_http(const std::filesystem::path& root, std::shared_ptr<ServerState> state, std::uint16_t port);

}  // namespace vexdig
