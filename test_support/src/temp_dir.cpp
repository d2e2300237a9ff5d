/*
 * Creates a uniquely named folder, reads and writes files below it by relative path, and deletes
 * the whole tree in the destructor. The constructor and the file operations throw on failure,
 * while the destructor passes error codes and ignores them.
 */
#include "test_support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace test_support {

TempDir::TempDir() {
  // mkdtemp replaces the X characters in place, so the pattern must be a writable string, and it
  // holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vexdig-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the symlink test the permission change would land on
    // a folder outside the tree. The change comes before the increment that descends into the
    // folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view content) const {
  // Joining with an absolute path discards path_, so the argument must be relative to stay below
  // the folder.
  const auto full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

std::filesystem::path TempDir::mkdir(const std::filesystem::path& relative) const {
  const auto full = path_ / relative;
  std::filesystem::create_directories(full);
  return full;
}

std::string TempDir::read(const std::filesystem::path& relative) const { return read_file(path_ / relative); }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
