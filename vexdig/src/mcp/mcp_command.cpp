#include "mcp/mcp_command.h"

#include "common/not_built.h"

namespace vexdig {

void run_mcp_server(const std::optional<std::string>& /*path*/) {
  fail_not_built("mcp");
}

}  // namespace vexdig
