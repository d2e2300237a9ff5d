// Reciprocal-rank fusion of the vector and full-text candidate lists, and the vector list
// alone in the same entry type. Positions matter, scores do not: a chunk at 0-based position
// r of a list gains 1 / ((k + r) + 1) for that list, in f32, the vector term added first.
//
//   std::vector<FusedResult> fused = fuse_rrf(vector_hits, fts_hits, 20.0f);
//   fused[0].chunk_id;  // best first
//
// Neither function fails. Entries with equal fused scores keep the order in which their
// chunks were first met (vector list first, then full-text list); a score that is not a
// number compares equal to every other score and never makes the sort fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vectordb/vector_store.h"

namespace vexdig::search {

// One full-text hit as the full-text store gives it: (chunk id, BM25 score).
using TextHit = std::pair<std::uint32_t, float>;

struct FusedResult {
  std::uint32_t chunk_id = 0;
  std::optional<std::size_t> vector_rank;  // 1-based position in the vector list
  std::optional<std::size_t> fts_rank;     // 1-based position in the full-text list
  std::optional<float> vector_score;       // the vector hit's score (1 - cosine distance)
  std::optional<float> fts_score;          // BM25
  float rrf_score = 0;                     // what the list is ordered by

  friend bool operator==(const FusedResult&, const FusedResult&) = default;
};

// One entry per distinct chunk id of both lists, highest fused score first.
[[nodiscard]] std::vector<FusedResult> fuse_rrf(std::span<const vectordb::VectorHit> vector_hits,
                                                std::span<const TextHit> fts_hits, float k);

// One entry per vector hit in the list's own order, the vector score as the fused score.
[[nodiscard]] std::vector<FusedResult> rank_vector_only(std::span<const vectordb::VectorHit> vector_hits);

}  // namespace vexdig::search
