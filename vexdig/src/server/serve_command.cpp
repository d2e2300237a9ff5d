#include "server/serve_command.h"

#include "common/not_built.h"

namespace vexdig {

void run_server(const std::optional<std::string>& /*path*/, std::uint16_t /*port*/) {
  fail_not_built("serve");
}

}  // namespace vexdig
