// The failure of a command whose implementation is not part of this build yet.
#pragma once

#include <string_view>

namespace vexdig {

// Throws vexdig::Error "The `<command>` command is not built yet".
[[noreturn]] void fail_not_built(std::string_view command);

}  // namespace vexdig
