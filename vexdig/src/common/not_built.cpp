/*
 * Stops a command by throwing an Error that names it.
 */
#include "common/not_built.h"

#include <fmt/format.h>

#include "common/error.h"

namespace vexdig {

void fail_not_built(std::string_view command) {
  throw Error(fmt::format("The `{}` command is not built yet", command));
}

}  // namespace vexdig
