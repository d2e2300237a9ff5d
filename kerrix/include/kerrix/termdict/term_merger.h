// Walks the term dictionaries of several segments at once, for merging: each distinct key
// once, in increasing order, with the ordinal it has in every segment that holds it.
//
//   std::vector<TermStreamer> streamers;            // one per segment, in segment order
//   for (const auto& dictionary : dictionaries) streamers.push_back(dictionary.stream());
//   TermMerger merger(std::move(streamers));
//   while (merger.advance()) {
//     for (const SegmentTermOrdinal& held : merger.segment_ordinals()) ...;
//   }
//
// Corrupt transducer data throws IoError InvalidData; a merger that threw is not advanced
// again. A merger belongs to one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kerrix/termdict/term_dictionary.h"
#include "kerrix/termdict/term_info.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix_fst/fst.h"

namespace kerrix {

struct SegmentTermOrdinal {
  size_t segment_ord = 0;  // the streamer's position in the merger's list
  TermOrdinal term_ord = 0;
  friend bool operator==(const SegmentTermOrdinal&, const SegmentTermOrdinal&) = default;
};

class TermMerger {
 public:
  // Streamer i is segment i. Streamers are taken where they stand: terms they already
  // passed are not seen again.
  explicit TermMerger(std::vector<TermStreamer> streamers);

  // Moves to the next distinct key; false at the end.
  [[nodiscard]] bool advance();

  // The current key and the segments that hold it, by ascending segment ordinal (each
  // segment at most once); valid after an `advance` that returned true.
  [[nodiscard]] std::string_view key() const { return key_; }
  [[nodiscard]] const std::vector<SegmentTermOrdinal>& segment_ordinals() const { return segment_ordinals_; }

 private:
  // Moves each streamer's stream out, keeping its dictionary in `dictionaries`.
  [[nodiscard]] static std::vector<kerrix_fst::Stream> take_streams(std::vector<TermStreamer>& streamers,
                                                                    std::vector<TermDictionary>& dictionaries);

  // Keeps the transducers the union's streams read.
  std::vector<TermDictionary> dictionaries_;
  kerrix_fst::StreamUnion union_;
  std::string key_;
  std::vector<SegmentTermOrdinal> segment_ordinals_;
};

}  // namespace kerrix
