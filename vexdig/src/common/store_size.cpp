/*
 * Sums the sizes of a folder's direct entries in one pass over the directory, and formats byte
 * counts as mebibytes.
 */
#include "common/store_size.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace vexdig {

std::uint64_t store_folder_bytes(const std::filesystem::path& folder) {
  struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
  };
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) throw_system_error(folder, errno);
  std::uint64_t total = 0;
  while (true) {
    // readdir returns null both at the end and on failure, and sets errno only on failure, so
    // errno must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) throw_system_error(folder, errno);
      return total;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    // The name is looked up relative to the open directory, and a link counts with its own size.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      throw_system_error(folder / name, errno);
    }
    total += static_cast<std::uint64_t>(status.st_size);
  }
}

std::string format_megabytes(std::uint64_t bytes) {
  // 1572864 bytes give "1.50".
  return fmt::format("{:.2f}", static_cast<double>(bytes) / 1048576.0);
}

}  // namespace vexdig
