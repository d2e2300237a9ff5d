#include "cli/maintenance.h"

#include "common/not_built.h"

namespace vexdig::cli {

void run_list() {
  fail_not_built("list");
}
void run_stats(const std::optional<std::string>& /*path*/) {
  fail_not_built("stats");
}
void run_clear(const std::optional<std::string>& /*path*/, bool /*yes*/) {
  fail_not_built("clear");
}
void run_doctor() {
  fail_not_built("doctor");
}
void run_setup(const std::optional<std::string>& /*model*/) {
  fail_not_built("setup");
}

}  // namespace vexdig::cli
