// A temporary folder for one test, removed with everything in it when destroyed.
//
//   test_support::TempDir project;
//   project.write("src/lib.rs", "fn main() {}\n");
//   run(project.path());
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's canonical path.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Writes `content` to `relative` below the folder, creating parent folders; returns the full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;
  // Creates the folder `relative` (and parents); returns the full path.
  std::filesystem::path mkdir(const std::filesystem::path& relative) const;
  // Reads a file below the folder whole.
  [[nodiscard]] std::string read(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string read_file(const std::filesystem::path& path);

}  // namespace test_support
