// Where downloaded model files are kept.
#pragma once

#include <string>

namespace corvane::common {

// `CORVANE_CACHE_DIR` when it is set and valid UTF-8 (even when empty), else
// ".corvane_cache" relative to the working folder. Reads the environment on every call.
[[nodiscard]] std::string get_cache_dir();

}  // namespace corvane::common
