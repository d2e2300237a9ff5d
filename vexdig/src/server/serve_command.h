// The `serve` command: a local HTTP search server that keeps the store fresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexdig {

// Serves the project at `path` (absent: ".") on 127.0.0.1:`port` until the server stops.
// Throws vexdig::Error on failure.
void run_server(const std::optional<std::string>& path, std::uint16_t port);

}  // namespace vexdig
