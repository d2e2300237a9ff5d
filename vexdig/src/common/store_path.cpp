/*
 * Resolves a folder through realpath, so that different spellings of one project folder lead to
 * the same store path.
 */
#include "common/store_path.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "common/error.h"

namespace vexdig {

std::filesystem::path canonical_folder(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so free must release it.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    const int code = errno;
    throw Error(fmt::format("{} (os error {})", std::generic_category().message(code), code));
  }
  return std::filesystem::path(resolved.get());
}

std::filesystem::path get_db_path(const std::optional<std::string>& path) {
  return canonical_folder(path.value_or(".")) / kStoreFolderName;
}

}  // namespace vexdig
