// Which segments to merge into one. `LogMergePolicy` sorts segments by size, cuts them into
// levels whose live-document counts lie within a fixed factor of each other (on a base-2
// logarithmic scale) and proposes every level that has gathered enough segments, or that
// holds a segment with too many deleted documents; very large segments are left alone.
//
//   LogMergePolicy policy;
//   for (const MergeCandidate& candidate : policy.compute_merge_candidates(metas)) merge(candidate.segment_ids);
//
// Thread safety: policies are immutable and shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kerrix/index/segment_meta.h"

namespace kerrix {

// Segments to merge into one, in merge order.
struct MergeCandidate {
  std::vector<SegmentId> segment_ids;
  bool operator==(const MergeCandidate&) const = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;
  // Any subset of an index's segments; changes nothing.
  [[nodiscard]] virtual std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const = 0;
  [[nodiscard]] virtual std::string debug_string() const = 0;
};

struct LogMergePolicy final : MergePolicy {
  // Fewest segments in a level for the level to be merged.
  size_t min_num_segments = 8;
  // Segments with more live documents are left out (compared as 32-bit numbers).
  size_t max_docs_before_merge = 10'000'000;
  // Segments with fewer live documents count as this many when sizes are compared.
  uint32_t min_layer_size = 10'000;
  // Width of a level, in base-2 logarithm of the live-document count.
  double level_log_size = 0.75;
  // A level holding a segment with a larger deleted ratio is merged however short it is.
  float del_docs_ratio_before_merge = 1.0f;

  [[nodiscard]] std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const SegmentMeta> segments) const override;
  // "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, ... }".
  [[nodiscard]] std::string debug_string() const override;
};

}  // namespace kerrix
