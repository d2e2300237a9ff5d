// The identity of a searcher's segments (each with the opstamp its deletes reach) and its
// generation id, and the registry of the generations some searcher still holds.
//
//   GenerationTracker tracker;
//   TrackedGeneration generation = tracker.track(SearcherGeneration::from_segment_readers(readers, 7));
//   tracker.list();   // the generations still held
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "kerrix/index/segment_id.h"
#include "kerrix/index/segment_meta.h"
#include "kerrix/live_registry.h"

namespace kerrix {

class SegmentReader;

struct SearcherGeneration {
  std::map<SegmentId, std::optional<Opstamp>> segments;
  uint64_t generation_id = 0;

  // A later reader with an equal segment id replaces the earlier entry.
  [[nodiscard]] static SearcherGeneration from_segment_readers(const std::vector<SegmentReader>& readers,
                                                               uint64_t generation_id);
  bool operator==(const SearcherGeneration&) const = default;
};

using GenerationTracker = LiveRegistry<SearcherGeneration>;
using TrackedGeneration = GenerationTracker::Handle;

}  // namespace kerrix
