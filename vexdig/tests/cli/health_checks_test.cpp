/*
 * Checks that folder_write_problem reports nothing for a folder that can be written or still be
 * created, gives a readable reason when a file is in the way, and leaves no traces.
 */
#include "cli/health_checks.h"

#include <gtest/gtest.h>

#include "test_support/temp_dir.h"

namespace vexdig::cli {
namespace {

TEST(HealthChecksTest, FolderWriteProblem) {
  test_support::TempDir dir;
  EXPECT_EQ(folder_write_problem(dir.path()), std::nullopt);
  EXPECT_EQ(folder_write_problem(dir.path() / "not" / "yet"), std::nullopt);  // created on first use
  dir.write("file", "x");
  // Here the missing folder lies below a regular file, so unlike "not/yet" it cannot be created
  // later.
  const auto below_file = folder_write_problem(dir.path() / "file" / "cache");
  ASSERT_TRUE(below_file.has_value());
  EXPECT_NE(below_file->find("is not a folder"), std::string::npos) << *below_file;
  // The probe leaves nothing behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace vexdig::cli
