/*
 * Walks the term streams of several segments as one: the streams move into a union, and advance()
 * takes the next key from it together with the ordinals that key has in the segments holding it.
 */
#include "kerrix/termdict/term_merger.h"

#include <algorithm>
#include <utility>

#include "fst_errors.h"

namespace kerrix {

using termdict_detail::reading_fst;

std::vector<kerrix_fst::Stream> TermMerger::take_streams(std::vector<TermStreamer>& streamers,
                                                         std::vector<TermDictionary>& dictionaries) {
  std::vector<kerrix_fst::Stream> streams;
  streams.reserve(streamers.size());
  for (TermStreamer& streamer : streamers) {
    // Copied, not dropped with the streamer: being built before the union, the dictionaries are
    // also destroyed after it.
    dictionaries.push_back(streamer.dictionary_);
    streams.push_back(std::move(streamer.stream_));
  }
  return streams;
}

// `dictionaries_` is constructed before `union_` and filled while the union is made.
TermMerger::TermMerger(std::vector<TermStreamer> streamers)
    : union_(reading_fst([&] { return kerrix_fst::StreamUnion(take_streams(streamers, dictionaries_)); })) {}

bool TermMerger::advance() {
  auto item = reading_fst([&] { return union_.next(); });
  // At the end, the last key and its ordinals stay as they were.
  if (!item) return false;
  key_.assign(item->first);
  segment_ordinals_.clear();
  for (const auto& [segment_ord, term_ord] : item->second) segment_ordinals_.push_back({segment_ord, term_ord});
  // The union lists its pairs by output.
  std::sort(segment_ordinals_.begin(), segment_ordinals_.end(),
            [](const SegmentTermOrdinal& a, const SegmentTermOrdinal& b) { return a.segment_ord < b.segment_ord; });
  return true;
}

}  // namespace kerrix
