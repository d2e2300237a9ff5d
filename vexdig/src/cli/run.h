// Running the parsed command line: the global --model check, the quiet flag, and dispatch to
// exactly one command.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace vexdig::cli {

// Checks the global --model, sets QUIET_MODE for --quiet, `search --json` and `mcp`, and runs
// the command. Returns the exit status: 0 when the command finished, 1 after writing the
// unknown-model lines on standard error (no command runs then). A command's failure
// propagates as vexdig::Error.
[[nodiscard]] int run(const Cli& cli);

// The four lines (each ending with a line end) that report an unknown --model.
std::string unknown_model_message(std::string_view name);

}  // namespace vexdig::cli
