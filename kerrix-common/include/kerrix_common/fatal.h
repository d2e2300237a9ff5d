// Stops the process on a broken internal invariant of the engine (a caller passing a range
// outside a buffer, an arena running out of pages). Never used for bytes read from files:
// those give an IoError.
#pragma once

#include <string_view>

namespace kerrix_common {

// Writes "kerrix: fatal error: <message>" to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace kerrix_common
