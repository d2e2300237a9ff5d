/*
 * Finds the best-scored hits of each segment, then merges them into one page of results. A segment
 * keeps limit_ + offset_ hits, because a single segment may hold the whole page and all hits
 * ranked before it. The offset is therefore skipped only after the merge.
 */
#include "kerrix/collector/top_docs.h"

#include "kerrix/index/segment_reader.h"

namespace kerrix {

TopDocs::Fruit TopDocs::collect_segment(const Weight& weight, uint32_t segment_ord, const SegmentReader& reader) const {
  TopNComputer<DocId> top(limit_ + offset_);
  if (const AliveBitSet* alive = reader.alive_bitset()) {
    top.set_threshold(kLowestScore);
    Score last_threshold = kLowestScore;
    weight.for_each_pruning(kLowestScore, reader, [&](DocId doc, Score score) {
      // A deleted document must not move the threshold, so the last returned one is repeated.
      if (!alive->is_alive(doc)) return last_threshold;
      top.push(score, doc);
      return last_threshold = top.threshold().value_or(kLowestScore);
    });
  } else {
    weight.for_each_pruning(kLowestScore, reader, [&](DocId doc, Score score) {
      top.push(score, doc);
      return top.threshold().value_or(kLowestScore);
    });
  }
  Fruit hits;
  for (const auto& entry : std::move(top).into_sorted_vec()) hits.emplace_back(entry.score, DocAddress{segment_ord, entry.doc});
  return hits;
}

std::vector<TopDocs::Hit> TopDocs::merge_fruits(std::vector<Fruit> fruits) const {
  if (limit_ == 0) return {};
  TopNComputer<DocAddress> top(limit_ + offset_);
  for (const Fruit& fruit : fruits) {
    for (const Hit& hit : fruit) top.push(hit.first, hit.second);
  }
  std::vector<Hit> hits;
  const auto sorted = std::move(top).into_sorted_vec();
  // With offset_ 20 and limit_ 10, up to 30 hits are sorted and those at 20 to 29 returned.
  for (size_t i = offset_; i < sorted.size(); ++i) hits.emplace_back(sorted[i].score, sorted[i].doc);
  return hits;
}

}  // namespace kerrix
