#include "search/search_command.h"

#include "common/not_built.h"

namespace vexdig {

void run_search(const SearchOptions& /*options*/, std::optional<ModelType> /*model*/) {
  fail_not_built("search");
}

}  // namespace vexdig
