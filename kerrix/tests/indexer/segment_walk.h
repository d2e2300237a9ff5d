// Reads everything a segment holds: every term's postings and positions of every indexed
// field, every field norm, the fast-field columns and every stored document.
#pragma once

#include <vector>

#include "kerrix/index/segment_reader.h"
#include "kerrix/schema/stored_document.h"
#include "kerrix/termdict/term_streamer.h"

namespace kerrix::testing {

// Throws what the engine reports; loops are bounded by the segment's document count.
inline void walk_segment(const Segment& segment) {
  const SegmentReader reader = SegmentReader::open(segment);
  const Schema& schema = reader.schema();
  std::vector<uint32_t> positions;
  for (uint32_t id = 0; id < schema.num_fields(); ++id) {
    const Field field{id};
    const FieldEntry& entry = schema.get_field_entry(field);
    if (entry.has_fieldnorms()) {
      const FieldNormReader norms = reader.get_fieldnorms_reader(field);
      for (DocId doc = 0; doc <= reader.max_doc(); ++doc) (void)norms.fieldnorm_id(doc);
    }
    if (entry.is_fast()) {
      if (auto column = reader.fast_fields().u64_lenient_for_type(std::nullopt, entry.name)) {
        for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
          const auto rows = column->first.index.value_row_ids(doc);
          for (uint32_t row = rows.start; row < rows.end && row < rows.start + 64; ++row) {
            (void)column->first.values->get_val(row);
          }
        }
      }
    }
    const auto inverted = reader.inverted_index(field);
    // The dictionary's own errors are I/O errors, as for every caller of term streams.
    TermStreamer terms = convert_errors([&] { return inverted->terms().stream(); });
    for (uint64_t count = 0; count <= inverted->terms().num_terms() && convert_errors([&] { return terms.advance(); });
         ++count) {
      SegmentPostings postings =
          inverted->read_postings_from_terminfo(terms.value(), IndexRecordOption::WithFreqsAndPositions);
      DocId doc = postings.doc();
      for (uint32_t step = 0; doc != TERMINATED && step <= reader.max_doc(); ++step) {
        (void)reader.is_alive(doc);
        postings.positions(positions);
        doc = postings.advance();
      }
    }
  }
  const StoreReader store = reader.get_store_reader(2);
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    const auto bytes = store.get_document_bytes(doc);
    try {
      (void)deserialize_document(bytes.as_slice());
    } catch (const DeserializeError&) {
    }
  }
}

}  // namespace kerrix::testing
