/*
 * Prints one message to stderr and aborts the process, so control does not return to the caller.
 */
#include "kerrix_common/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace kerrix_common {

void fatal(std::string_view message) {
  std::fprintf(stderr, "kerrix: fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace kerrix_common
