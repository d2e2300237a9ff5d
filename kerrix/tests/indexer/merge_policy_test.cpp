#include "kerrix/indexer/merge_policy.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kerrix {
namespace {

struct Sized {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

struct PolicyCase {
  const char* name;
  LogMergePolicy policy;
  std::vector<Sized> segments;
  // Each candidate as positions in `segments`.
  std::vector<std::vector<size_t>> expected;
};

LogMergePolicy with(size_t min_num_segments, float ratio = 1.0f, double level_log_size = 0.75) {
  LogMergePolicy policy;
  policy.min_num_segments = min_num_segments;
  policy.del_docs_ratio_before_merge = ratio;
  policy.level_log_size = level_log_size;
  return policy;
}

TEST(LogMergePolicyTest, CandidatesFollowLevelsCountsAndLimits) {
  const std::vector<PolicyCase> cases = {
      {"no segment", {}, {}, {}},
      {"seven small segments", {}, {{10}, {20}, {30}, {40}, {50}, {60}, {70}}, {}},
      {"eight small segments, largest first",
       {},
       {{30}, {80}, {10}, {70}, {20}, {60}, {40}, {50}},
       {{1, 3, 5, 7, 6, 0, 4, 2}}},
      {"equal sizes keep the given order", {}, {{5}, {5}, {5}, {5}, {5}, {5}, {5}, {5}}, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      {"59,461 joins the level of 100,000", with(2), {{100'000}, {59'461}}, {{0, 1}}},
      {"59,460 opens a new level", with(2), {{100'000}, {59'460}}, {}},
      {"levels in order, largest first", with(2), {{20}, {100'000}, {10}, {90'000}}, {{1, 3}, {0, 2}}},
      {"exactly the document limit is considered", with(1), {{10'000'000}}, {{0}}},
      {"one more is not", with(1), {{10'000'001}}, {}},
      {"live documents count for the limit", with(1), {{10'000'005, 5}}, {{0}}},
      {"logarithms exactly one level apart share it", with(2, 1.0f, 1.0), {{32'768}, {16'384}}, {{0, 1}}},
      {"slightly more apart do not", with(2, 1.0f, 1.0), {{32'768}, {16'383}}, {}},
      {"a deleted ratio above the setting merges a short level", with(8, 0.5f), {{100, 51}, {90}}, {{0, 1}}},
      {"a ratio equal to the setting does not", with(8, 0.5f), {{100, 50}, {90}}, {}},
      {"with the default ratio every deleted document is not enough", {}, {{100, 100}, {90}}, {}},
      {"an empty segment is never over the ratio", with(8, 0.0f), {{0}, {90}}, {}},
      {"a segment with many deletes heads a level of larger live counts",
       with(3),
       {{60'000}, {200'000, 150'000}, {100'000}},
       {{1, 2, 0}}},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentMetaInventory inventory;
    std::vector<SegmentMeta> metas;
    for (const Sized& sized : c.segments) {
      SegmentMeta meta = inventory.new_segment_meta(SegmentId::generate_random(), sized.max_doc);
      metas.push_back(sized.deleted == 0 ? meta : meta.with_delete_meta(sized.deleted, 1));
    }
    std::vector<MergeCandidate> expected;
    for (const std::vector<size_t>& positions : c.expected) {
      MergeCandidate candidate;
      for (const size_t position : positions) candidate.segment_ids.push_back(metas[position].id());
      expected.push_back(std::move(candidate));
    }
    EXPECT_EQ(c.policy.compute_merge_candidates(metas), expected);
  }
}

TEST(LogMergePolicyTest, TheDebugFormNamesTheFiveDefaults) {
  EXPECT_EQ(LogMergePolicy().debug_string(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
}

}  // namespace
}  // namespace kerrix
