// Without a logger that wants debug records, the walk takes shortcuts (no content test for
// files of an Unknown language); the results must not change.
#include <gtest/gtest.h>

#include "file/file_walker.h"
#include "logging/log.h"
#include "walk_fixture.h"

namespace vexdig {
namespace {

TEST(FileWalkerQuietTest, SameResultsWithoutDebugRecords) {
  ASSERT_FALSE(logging::enabled("vexdig::file", logging::Level::Debug));
  test_support::TempDir project;
  testing_walk::write_skip_rule_tree(project);
  const auto result = FileWalker{.root = project.path()}.walk();
  EXPECT_EQ(testing_walk::relative_paths(result, project.path()), testing_walk::skip_rule_tree_files());
  const auto expected = testing_walk::skip_rule_tree_stats();
  EXPECT_EQ(result.stats.total_files, expected.total_files);
  EXPECT_EQ(result.stats.indexable_files, expected.indexable_files);
  EXPECT_EQ(result.stats.skipped_files, expected.skipped_files);
  EXPECT_EQ(result.stats.total_size, expected.total_size);
  EXPECT_EQ(result.stats.files_by_language, expected.files_by_language);
}

}  // namespace
}  // namespace vexdig
