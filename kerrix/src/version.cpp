/*
 * Formats a version as one line of text; doubled braces print as single ones.
 */
#include "kerrix/version.h"

#include <fmt/format.h>

namespace kerrix {

std::string Version::debug_string() const {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {}, index_format_version: {} }}", major, minor, patch,
                     index_format_version);
}

}  // namespace kerrix
