/*
 * Groups segments of similar size into levels and proposes merging a level when it holds enough
 * segments or one of them has too many deleted documents. Segments over the size limit are left
 * out, the rest are walked from largest to smallest max_doc, and a new level opens when the live
 * size falls far enough below that of the segment that opened the current one.
 */
#include "kerrix/indexer/merge_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kerrix {
namespace {

uint32_t live_docs(const SegmentMeta& meta) {
  return meta.max_doc() - meta.num_deleted_docs();
}

// The shortest form that reads back, with ".0" on whole numbers ("0.75", "1.0").
template <typename Float>
std::string float_debug(Float value) {
  std::string text = fmt::format("{}", value);
  // The letters leave exponents, inf and nan without a suffix.
  if (text.find_first_of(".ein") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(std::span<const SegmentMeta> segments) const {
  const auto limit = static_cast<uint32_t>(max_docs_before_merge);
  std::vector<SegmentMeta> sorted;
  for (const SegmentMeta& meta : segments) {
    if (live_docs(meta) <= limit) sorted.push_back(meta);
  }
  if (sorted.empty()) return {};
  std::ranges::stable_sort(sorted,
                           [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });

  std::vector<std::vector<SegmentMeta>> levels;
  double head = std::numeric_limits<double>::max();
  for (SegmentMeta& meta : sorted) {
    // Sizes below min_layer_size count as that size, so tiny segments aren't split into levels of
    // their own.
    const double log_size = std::log2(static_cast<double>(std::max(live_docs(meta), min_layer_size)));
    // head is the size of the level's opening segment, not of its last. With level_log_size 0.75
    // and 1,048,576 live documents at the head (log 20), 524,288 (log 19) lie below 19.25 and open
    // a new level.
    if (levels.empty() || log_size < head - level_log_size) {
      levels.emplace_back();
      head = log_size;
    }
    levels.back().push_back(std::move(meta));
  }

  const auto over_deleted_ratio = [&](const SegmentMeta& meta) {
    const float ratio =
        meta.max_doc() == 0 ? 0.0f : static_cast<float>(meta.num_deleted_docs()) / static_cast<float>(meta.max_doc());
    return ratio > del_docs_ratio_before_merge;
  };
  std::vector<MergeCandidate> candidates;
  for (const std::vector<SegmentMeta>& level : levels) {
    // A heavily deleted segment can qualify its level on its own, even as the level's sole member.
    if (level.size() >= min_num_segments || std::ranges::any_of(level, over_deleted_ratio)) {
      MergeCandidate candidate;
      for (const SegmentMeta& meta : level) candidate.segment_ids.push_back(meta.id());
      candidates.push_back(std::move(candidate));
    }
  }
  return candidates;
}

std::string LogMergePolicy::debug_string() const {
  return fmt::format(
      "LogMergePolicy {{ min_num_segments: {}, max_docs_before_merge: {}, min_layer_size: {}, level_log_size: {}, "
      "del_docs_ratio_before_merge: {} }}",
      min_num_segments, max_docs_before_merge, min_layer_size, float_debug(level_log_size),
      float_debug(del_docs_ratio_before_merge));
}

}  // namespace kerrix
