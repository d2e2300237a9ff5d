/*
 * Maps each segment id to its delete opstamp, so generations compare equal by segments only when
 * both the segments and their deletes agree.
 */
#include "kerrix/reader/searcher_generation.h"

#include "kerrix/index/segment_reader.h"

namespace kerrix {

SearcherGeneration SearcherGeneration::from_segment_readers(const std::vector<SegmentReader>& readers,
                                                            uint64_t generation_id) {
  SearcherGeneration generation{{}, generation_id};
  for (const SegmentReader& reader : readers) generation.segments[reader.segment_id()] = reader.delete_opstamp();
  return generation;
}

}  // namespace kerrix
