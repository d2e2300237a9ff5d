// Committed test indexes: segments written by the segment writer, listed in a `meta.json`
// written with `save_metas`, deletes written from a bit set.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kerrix/index/segment_component.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix_common/bit_set.h"
#include "segment_test_support.h"

namespace kerrix::testing {

// The numbers must match the order of the add_field calls in searcher_schema.
inline constexpr Field kText{0};
inline constexpr Field kNumber{1};

inline Schema searcher_schema() {
  SchemaBuilder builder;
  builder.add_field({"text", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs},
                                              .stored = true})});
  builder.add_field({"number", FieldType::u64({.stored = true})});
  return std::move(builder).build();
}

// Document i: text "all d<i> m<i mod 2>" and number `first + i`.
inline std::vector<OwnedDocument> numbered_documents(size_t count, uint64_t first = 0) {
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < count; ++i) {
    OwnedDocument document;
    // Positions start again at 0 in each call, whatever first is, so the same d term can occur in
    // several segments. With first = 10, document 1 has the text "all d1 m1" and the number 11.
    document.add_text(kText, fmt::format("all d{} m{}", i, i % 2));
    document.add(kNumber, OwnedValue::u64(first + i));
    documents.push_back(document);
  }
  return documents;
}

// Polls `done` every 20 ms for at most 10 s.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so it runs at least once, and a timeout gives
  // false instead of failing the test by itself.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A temporary index whose segments become visible in steps: add_segment writes the files,
// delete_documents may derive a segment with deletes, and commit lists the chosen ones in the
// metadata. Until then no reader sees them.
struct CommittedIndex : TempIndex {
  explicit CommittedIndex(Schema schema = searcher_schema()) : TempIndex(std::move(schema)) {}

  Segment add_segment(size_t count, uint64_t first = 0) const {
    return write_segment(index, numbered_documents(count, first)).segment;
  }
  Segment add_segment(const std::vector<OwnedDocument>& documents) const {
    return write_segment(index, documents).segment;
  }
  // The segment with the documents `deleted` marked deleted at `opstamp`.
  Segment delete_documents(const Segment& segment, const std::vector<DocId>& deleted, Opstamp opstamp) const {
    const uint32_t max_doc = segment.meta().max_doc();
    // The set holds the live documents, so it starts full and loses the deleted ones: of four
    // documents with {0, 2} deleted, 1 and 3 stay.
    kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(max_doc);
    for (DocId doc : deleted) alive.remove(doc);
    Segment with_deletes = index.segment(segment.meta().with_delete_meta(static_cast<uint32_t>(deleted.size()), opstamp));
    // The delete file is opened through the new segment, whose metadata carries the delete count
    // and opstamp; the segment passed in stays unchanged.
    WritePtr out = with_deletes.open_write(SegmentComponent::Delete);
    alive.serialize(out);
    out.terminate();
    return with_deletes;
  }
  // Writes `meta.json` listing `segments`.
  void commit(const std::vector<Segment>& segments, Opstamp opstamp) const {
    // Starting from the current metadata keeps everything but the segment list and opstamp. The
    // list is replaced, not extended, so a segment that should stay must be passed again.
    IndexMeta meta = index.load_metas();
    meta.segments.clear();
    for (const Segment& segment : segments) meta.segments.push_back(segment.meta());
    meta.opstamp = opstamp;
    save_metas(meta, index.directory());
  }
  // The reader shows the latest commit at the time of this call; later commits appear only after
  // its reload.
  [[nodiscard]] IndexReader manual_reader() const {
    return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
  }
};

}  // namespace kerrix::testing
