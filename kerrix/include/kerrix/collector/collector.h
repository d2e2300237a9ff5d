// What a search hands its per-segment work to: a collector gathers one fruit per segment
// with the query's weight, then merges the fruits (in segment order) into its result.
//
//   TopDocs top(10, 0);
//   std::vector<std::pair<Score, DocAddress>> hits = searcher.search(query, top);
//
// Collectors throw KerrixError; they may be called from several executor threads at once.
#pragma once

#include <concepts>
#include <cstdint>
#include <vector>

#include "kerrix/query/query.h"

namespace kerrix {

template <typename C>
concept Collector = requires(const C& collector, const Weight& weight, uint32_t segment_ord,
                             const SegmentReader& reader, std::vector<typename C::Fruit> fruits) {
  { collector.requires_scoring() } -> std::convertible_to<bool>;
  { collector.collect_segment(weight, segment_ord, reader) } -> std::same_as<typename C::Fruit>;
  collector.merge_fruits(std::move(fruits));
};

}  // namespace kerrix
