/*
 * Keeps the occurrences of a term as a compact VInt list in the indexing arena and decodes that
 * list when the segment is written. new_doc appends a document delta, and what follows it depends
 * on the recorder: nothing, a frequency, or positions with an end marker. write_docs walks the
 * list, lets the recorder read its own part, and passes each document through DocWriter, which
 * reorders the documents if doc ids are remapped.
 */
#include "kerrix/postings/recorder.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::VInt;
using kerrix_stacker::MemoryArena;

namespace {

constexpr uint8_t kEndOfDoc = 0x80;  // VInt 0

void append_vint(kerrix_stacker::ExpUnrolledLinkedList& stack, uint32_t value, MemoryArena& arena) {
  std::array<uint8_t, VInt::kMaxLen> buffer;
  const size_t len = VInt::serialize_into(value, buffer);
  stack.append(std::span<const uint8_t>(buffer.data(), len), arena);
}

// The lists are written by this process only: bytes that do not decode mean a broken arena.
uint32_t decode_vint(std::span<const uint8_t>& bytes) {
  try {
    return static_cast<uint32_t>(VInt::deserialize(bytes));
  } catch (const kerrix_common::IoError&) {
    kerrix_common::fatal("The postings recorded in the indexing arena do not decode");
  }
}

// Without a mapping, documents go straight to the serializer. With one, they are held back until
// finish(), because the new ids may come in a different order and the serializer demands
// increasing ones.
class DocWriter {
 public:
  DocWriter(OldToNewDocIds old_to_new, FieldSerializer& out, RecorderBuffers& buffers)
      : old_to_new_(old_to_new), out_(out), buffers_(buffers) {
    // The buffers are reused between terms and would otherwise still hold the documents of the
    // last one.
    buffers_.remapped_docs.clear();
    buffers_.remapped_position_deltas.clear();
  }

  void write(DocId doc, uint32_t term_freq, std::span<const uint32_t> position_deltas) {
    if (!old_to_new_) {
      out_.write_doc(doc, term_freq, position_deltas);
      return;
    }
    if (doc >= old_to_new_->size()) kerrix_common::fatal("assertion failed: the doc-id mapping covers every document");
    buffers_.remapped_docs.push_back(
        {(*old_to_new_)[doc], term_freq, static_cast<uint32_t>(buffers_.remapped_position_deltas.size())});
    // The deltas are copied, since the caller's span is overwritten when the next document is
    // read.
    buffers_.remapped_position_deltas.insert(buffers_.remapped_position_deltas.end(), position_deltas.begin(),
                                             position_deltas.end());
  }

  void finish() {
    if (!old_to_new_) return;
    const auto& docs = buffers_.remapped_docs;
    // Indexes are sorted rather than the documents, which must keep their order: the end of one
    // document's deltas is the start of the next one's. If starts are 0 and 3 of 5 deltas, the
    // documents own 3 and 2.
    std::vector<size_t> order(docs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return docs[a].doc < docs[b].doc; });
    const std::span<const uint32_t> deltas(buffers_.remapped_position_deltas);
    for (size_t i : order) {
      const size_t end = i + 1 < docs.size() ? docs[i + 1].positions_start : deltas.size();
      out_.write_doc(docs[i].doc, docs[i].term_freq,
                     deltas.subspan(docs[i].positions_start, end - docs[i].positions_start));
    }
  }

 private:
  OldToNewDocIds old_to_new_;
  FieldSerializer& out_;
  RecorderBuffers& buffers_;
};

// Appends the delta of a new document and makes it the current one.
void start_doc(kerrix_stacker::ExpUnrolledLinkedList& stack, DocId& current_doc, DocId doc, MemoryArena& arena) {
  // write_docs adds the deltas up from 0, so current_doc has to be 0 before the first document.
  append_vint(stack, doc - current_doc, arena);
  current_doc = doc;
}

// Decodes a list document by document: after each doc delta, `read_doc` takes the
// document's own bytes and returns its term frequency and position deltas.
template <typename ReadDoc>
void write_docs(const kerrix_stacker::ExpUnrolledLinkedList& stack, const MemoryArena& arena,
                OldToNewDocIds old_to_new, FieldSerializer& out, RecorderBuffers& buffers, ReadDoc&& read_doc) {
  // The list is copied into one contiguous buffer first, so that decoding need not care how it is
  // spread over the arena.
  buffers.bytes.clear();
  stack.read_to_end(arena, buffers.bytes);
  std::span<const uint8_t> bytes(buffers.bytes);
  DocWriter writer(old_to_new, out, buffers);
  DocId doc = 0;
  while (!bytes.empty()) {
    // Reads the delta and then leaves bytes at the document's own data. read_doc has to consume
    // exactly that part, or the next delta would be read from the wrong place.
    doc += decode_vint(bytes);
    const auto [term_freq, position_deltas] = read_doc(bytes);
    writer.write(doc, term_freq, position_deltas);
  }
  writer.finish();
}

using NoPositions = std::span<const uint32_t>;

}  // namespace

void DocIdRecorder::new_doc(DocId doc, MemoryArena& arena) {
  start_doc(stack, current_doc, doc, arena);
}

void DocIdRecorder::serialize(const MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                              RecorderBuffers& buffers) const {
  // The list holds deltas alone, so nothing is consumed per document and the frequency is reported
  // as 0.
  write_docs(stack, arena, old_to_new, out, buffers,
             [](std::span<const uint8_t>&) { return std::pair<uint32_t, NoPositions>(0, {}); });
}

void TermFrequencyRecorder::new_doc(DocId doc, MemoryArena& arena) {
  ++doc_freq;
  start_doc(stack, current_doc, doc, arena);
}

// The frequency is known when the document ends, so it comes after the delta: documents 2 and 5
// with 3 and 1 occurrences leave 2, 3, 3 in the list and 1 in current_tf.
void TermFrequencyRecorder::close_doc(MemoryArena& arena) {
  append_vint(stack, current_tf, arena);
  current_tf = 0;
}

void TermFrequencyRecorder::serialize(const MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                                      RecorderBuffers& buffers) const {
  // The last document's frequency is not in the list.
  write_docs(stack, arena, old_to_new, out, buffers, [&](std::span<const uint8_t>& bytes) {
    // An empty remainder marks the last document, whose count is still in current_tf because
    // close_doc runs when another document begins.
    return std::pair<uint32_t, NoPositions>(bytes.empty() ? current_tf : decode_vint(bytes), {});
  });
}

void TfAndPositionRecorder::new_doc(DocId doc, MemoryArena& arena) {
  ++doc_freq;
  start_doc(stack, current_doc, doc, arena);
}

// Ends the positions of a document; without the marker the next document's delta would be taken
// for a position.
void TfAndPositionRecorder::close_doc(MemoryArena& arena) {
  stack.append(std::span<const uint8_t>(&kEndOfDoc, 1), arena);
}

void TfAndPositionRecorder::record_position(uint32_t position, MemoryArena& arena) {
  // Stored plus one, so that position 0 differs from the end marker.
  append_vint(stack, position + 1, arena);
}

void TfAndPositionRecorder::serialize(const MemoryArena& arena, OldToNewDocIds old_to_new, FieldSerializer& out,
                                      RecorderBuffers& buffers) const {
  std::vector<uint32_t>& deltas = buffers.position_deltas;
  write_docs(stack, arena, old_to_new, out, buffers, [&](std::span<const uint8_t>& bytes) {
    deltas.clear();
    // Starts at 1 to cancel the plus one of the first position: positions 3 and 7 are stored as 4
    // and 8 and give the deltas 3 and 4.
    uint32_t previous = 1;
    // The last document has no end marker, so the end of the list closes it.
    while (!bytes.empty()) {
      const uint32_t position_plus_one = decode_vint(bytes);
      if (position_plus_one == 0) break;  // end of the document
      deltas.push_back(position_plus_one - previous);
      previous = position_plus_one;
    }
    // The span points into the shared buffer and is valid until the next document is read. The
    // frequency is the number of positions, as the list does not store it.
    return std::pair<uint32_t, NoPositions>(static_cast<uint32_t>(deltas.size()), deltas);
  });
}

}  // namespace kerrix
