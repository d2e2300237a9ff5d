/*
 * Resolves the cache directory; an unset or non-UTF-8 variable gives the relative default.
 */
#include "corvane/cache_dir.h"

#include "env.h"

namespace corvane::common {

std::string get_cache_dir() {
  return detail::unicode_env("CORVANE_CACHE_DIR").value_or(".corvane_cache");
}

}  // namespace corvane::common
