/*
 * Checks that a project folder, however it is spelled, leads to one database path inside the
 * resolved folder, so that the same project does not end up with several stores. The path is only
 * computed, but the project folder itself has to exist.
 */
#include "common/store_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/error.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

TEST(StorePathTest, ResolvesLinksAndRelativeParts) {
  test_support::TempDir root;
  root.mkdir("a");
  root.mkdir("b");
  fs::create_directory_symlink(root.path() / "b", root.path() / "link");
  const fs::path expected = root.path() / "b" / ".vexdig.db";
  EXPECT_EQ(get_db_path((root.path() / "a" / ".." / "b").string()), expected);
  EXPECT_EQ(get_db_path((root.path() / "b").string()), expected);
  EXPECT_EQ(get_db_path((root.path() / "link").string()), expected);
  EXPECT_FALSE(fs::exists(expected));  // computed, not created
}

TEST(StorePathTest, DefaultsToTheCurrentFolder) {
  test_support::TempDir root;
  const fs::path before = fs::current_path();
  // The current folder belongs to the whole process. It is put back before the comparison, so a
  // mismatch does not leave later tests in a folder that is about to vanish.
  fs::current_path(root.path());
  const fs::path got = get_db_path(std::nullopt);
  fs::current_path(before);
  EXPECT_EQ(got, root.path() / ".vexdig.db");
}

TEST(StorePathTest, MissingFolderGivesTheSystemError) {
  test_support::TempDir root;
  // The second path would shrink to the existing root if ".." were removed as text. It has to fail
  // all the same, because the walk passes through a folder that is not there.
  for (const fs::path& missing : {root.path() / "nosuch", root.path() / "nosuch" / ".." / "."}) {
    try {
      (void)get_db_path(missing.string());
      ADD_FAILURE() << missing;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "No such file or directory (os error 2)");
    }
  }
}

}  // namespace
}  // namespace vexdig
