#include "index/index_command.h"

#include "common/not_built.h"

namespace vexdig {

void run_index(const std::optional<std::string>& /*path*/, bool /*dry_run*/, bool /*force*/,
               std::optional<ModelType> /*model*/) {
  fail_not_built("index");
}

}  // namespace vexdig
