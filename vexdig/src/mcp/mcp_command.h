// The `mcp` command: a Model Context Protocol server over standard input and output.
#pragma once

#include <optional>
#include <string>

namespace vexdig {

// Resolves the project at `path` (absent: ".") and serves its store until the client closes
// the input. Standard output carries protocol messages only; its own lines go to standard
// error. Throws vexdig::Error on failure.
void run_mcp_server(const std::optional<std::string>& path);

}  // namespace vexdig
