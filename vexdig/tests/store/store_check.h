// A consistency checker for tests: the chunk records of a project's store against its file
// records (file_meta.json), its full-text index and the files on disk.
//
//   EXPECT_THAT(store_problems(project), ::testing::IsEmpty());
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexdig_test {

struct StoreCheckOptions {
  bool every_file_recorded = true;  // every file the walker finds must have a record
};

// What is wrong with the store of `root`, one line per fault; empty when every stored chunk
// belongs to exactly one record of its own path, every recorded id is stored, the index is
// built over the stored vectors, the kept counts match the records, every record describes
// its file's current content, the full-text index holds exactly the stored chunks, one live
// document each, and records the store's change sequence, and (with the option) every indexable file is
// recorded.
[[nodiscard]] std::vector<std::string> store_problems(const std::filesystem::path& root,
                                                      const StoreCheckOptions& options = {});

// What is wrong with the full-text index of `root`'s store when it records the store's
// change sequence as the one it is in step with: it must then hold exactly the stored
// chunks, one live document each. Empty for an index in step and whole, and for one out of
// step (a write stopped between its two commits, which the next write repairs).
[[nodiscard]] std::vector<std::string> in_step_text_index_problems(const std::filesystem::path& root);

}  // namespace vexdig_test
