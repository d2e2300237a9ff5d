/*
 * Checks two file helpers on temporary folders: replacing a file in one step, and adding up and
 * printing the size of a store folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/atomic_file.h"
#include "common/error.h"
#include "common/store_size.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

TEST(AtomicFileTest, ReplacesContentAndLeavesNoTemporaryFile) {
  test_support::TempDir dir;
  const auto target = dir.path() / "metadata.json";
  write_file_atomically(target, "first");
  write_file_atomically(target, "second, longer");
  EXPECT_EQ(dir.read("metadata.json"), "second, longer");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The one remaining entry is the target itself, so whatever file was used on the way is gone.
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicFileTest, FailureKeepsTheOldContent) {
  test_support::TempDir dir;
  dir.mkdir("target");  // a folder cannot be renamed over
  EXPECT_THROW(write_file_atomically(dir.path() / "target", "x"), Error);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "target"));
  // A missing parent folder is an error and is not created on the way.
  EXPECT_THROW(write_file_atomically(dir.path() / "missing" / "f", "x"), Error);
}

TEST(StoreSizeTest, CountsDirectEntriesOnly) {
  test_support::TempDir dir;
  dir.write("a", std::string(1000, 'a'));
  // These 100000 bytes lie one level down and must not appear in the sum.
  dir.write("sub/big", std::string(100000, 'b'));
  // The link text is relative to the link's own folder, so it leads to sub/big. Following it would
  // add 100000 bytes, while the link itself counts as the 7 characters of its target.
  ASSERT_EQ(::symlink("sub/big", (dir.path() / "link").c_str()), 0);
  // The size of a folder entry depends on the file system, so it is read here and not written down
  // as a number.
  struct stat sub {};
  ASSERT_EQ(::stat((dir.path() / "sub").c_str(), &sub), 0);
  const auto expected = 1000 + static_cast<std::uint64_t>(sub.st_size) + std::string("sub/big").size();
  EXPECT_EQ(store_folder_bytes(dir.path()), expected);
  EXPECT_THROW((void)store_folder_bytes(dir.path() / "nosuch"), Error);
}

TEST(StoreSizeTest, MegabytesHaveTwoDecimals) {
  EXPECT_EQ(format_megabytes(0), "0.00");
  // 1048576 bytes make one megabyte here, so one and a half give 1.50. 5000 bytes are about 0.005
  // and round down to 0.00.
  EXPECT_EQ(format_megabytes(1048576 + 524288), "1.50");
  EXPECT_EQ(format_megabytes(5000), "0.00");
}

}  // namespace
}  // namespace vexdig
