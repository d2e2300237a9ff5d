// The in-memory postings of one term: a small record kept in the term table's value slot,
// whose byte list in the postings arena grows as documents arrive. Numbers are VInts:
//   DocIdRecorder           per document the doc delta;
//   TermFrequencyRecorder   per document the doc delta and its frequency, except the last
//                           document's frequency, which is `current_tf`;
//   TfAndPositionRecorder   per document the doc delta, position + 1 of every occurrence,
//                           then the end byte 0x80, except after the last document.
// Doc deltas are relative to the previous document of the term (the first to 0).
//
//   TermFrequencyRecorder recorder;
//   recorder.new_doc(5, arena);
//   recorder.record_position(0, arena);
//   recorder.serialize(arena, std::nullopt, field_serializer, buffers);
//
// Plain records (trivially copyable, stored unaligned in the term table); the arena holds
// their bytes. One indexing thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kerrix/doc_id.h"
#include "kerrix/postings/inverted_index_serializer.h"
#include "kerrix_stacker/exp_unrolled_linked_list.h"
#include "kerrix_stacker/memory_arena.h"

namespace kerrix {

// Scratch space reused by every term of a serialization.
struct RecorderBuffers {
  struct RemappedDoc {
    DocId doc = 0;
    uint32_t term_freq = 0;
    uint32_t positions_start = 0;
  };
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> position_deltas;
  std::vector<RemappedDoc> remapped_docs;
  std::vector<uint32_t> remapped_position_deltas;
};

// Where the decoded documents go: straight to `out`, or, with the old-to-new list of a
// doc-id mapping, translated and written in increasing new doc id order.
using OldToNewDocIds = std::optional<std::span<const DocId>>;

struct DocIdRecorder {
  static constexpr bool kRecordsTermFreq = false;

  kerrix_stacker::ExpUnrolledLinkedList stack;
  DocId current_doc = 0;

  void new_doc(DocId doc, kerrix_stacker::MemoryArena& arena);
  void close_doc(kerrix_stacker::MemoryArena&) {}
  void record_position(uint32_t, kerrix_stacker::MemoryArena&) {}
  // Documents are not counted.
  [[nodiscard]] uint32_t term_doc_freq() const { return 0; }
  void serialize(const kerrix_stacker::MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                 RecorderBuffers& buffers) const;
};

struct TermFrequencyRecorder {
  static constexpr bool kRecordsTermFreq = true;

  kerrix_stacker::ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t current_tf = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, kerrix_stacker::MemoryArena& arena);
  void close_doc(kerrix_stacker::MemoryArena& arena);
  void record_position(uint32_t, kerrix_stacker::MemoryArena&) { ++current_tf; }
  [[nodiscard]] uint32_t term_doc_freq() const { return doc_freq; }
  void serialize(const kerrix_stacker::MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                 RecorderBuffers& buffers) const;
};

struct TfAndPositionRecorder {
  static constexpr bool kRecordsTermFreq = true;

  kerrix_stacker::ExpUnrolledLinkedList stack;
  DocId current_doc = 0;
  uint32_t doc_freq = 0;

  void new_doc(DocId doc, kerrix_stacker::MemoryArena& arena);
  void close_doc(kerrix_stacker::MemoryArena& arena);
  void record_position(uint32_t position, kerrix_stacker::MemoryArena& arena);
  [[nodiscard]] uint32_t term_doc_freq() const { return doc_freq; }
  void serialize(const kerrix_stacker::MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                 RecorderBuffers& buffers) const;
};

static_assert(sizeof(DocIdRecorder) == 16);
static_assert(sizeof(TermFrequencyRecorder) == 24);
static_assert(sizeof(TfAndPositionRecorder) == 20);

}  // namespace kerrix
