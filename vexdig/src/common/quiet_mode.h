// The process-wide quiet flag. Set once by the command dispatch (for --quiet, search --json
// and mcp) before any command code runs, never cleared. While it is set, the model and store
// services skip their informational lines on standard output.
#pragma once

#include <atomic>

namespace vexdig {

inline std::atomic<bool> QUIET_MODE{false};

}  // namespace vexdig
