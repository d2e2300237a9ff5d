// The per-field writers that collect a segment's postings in memory: every occurrence of a
// term goes to the term's recorder in the shared term table; when the segment is finished,
// the field's sorted terms are handed one by one to a FieldSerializer.
//
//   IndexingContext context;
//   std::unique_ptr<PostingsWriter> writer = postings_writer_for_field(schema.get_field_entry(field));
//   IndexingPosition position;
//   writer->index_text(doc, *analyzer.token_stream(text), term_buffer, context, position);
//   ...
//   writer->serialize(field_terms, ordered_paths, std::nullopt, context, field_serializer);
//
// Everything belongs to one indexing thread; the context's arenas hold all bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kerrix/doc_id.h"
#include "kerrix/postings/inverted_index_serializer.h"
#include "kerrix/postings/recorder.h"
#include "kerrix/schema/field_type.h"
#include "kerrix/schema/term.h"
#include "kerrix/tokenizer/token.h"
#include "kerrix_stacker/arena_hash_map.h"
#include "kerrix_stacker/memory_arena.h"

namespace kerrix {

// Tokens longer than this many bytes are dropped with a warning.
inline constexpr size_t MAX_TOKEN_LEN = 65'530;
// Positions left free between two text values of one field in a document.
inline constexpr uint32_t POSITION_GAP = 1;

// The segment writer's term table (term bytes → recorder) and the postings arena in which
// the recorders' byte lists grow.
struct IndexingContext {
  kerrix_stacker::ArenaHashMap term_index;
  kerrix_stacker::MemoryArena arena;
};

// Per field and document, across the field's values.
struct IndexingPosition {
  uint32_t num_tokens = 0;    // tokens indexed so far
  uint32_t end_position = 0;  // first position free for the next value
};

// One term of a field in the order of serialization: (field, ordered path id, value bytes).
struct SortedTerm {
  Field field;
  uint32_t ordered_path_id = 0;  // JSON fields: rank of the path text in byte order
  // The key after its header (5 bytes; JSON keys 9: field, 'j', unordered path id), so a
  // JSON entry starts with the value's type code.
  std::string_view value_bytes;
  kerrix_stacker::Addr recorder_addr = kerrix_stacker::kNullAddr;  // in the term table
};

class PostingsWriter {
 public:
  virtual ~PostingsWriter() = default;
  // Records one occurrence of `term` (its full bytes).
  virtual void subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& context) = 0;
  // Writes the field's terms, sorted by (ordered path id, value bytes). `ordered_paths`
  // holds the JSON path texts by ordered id. Throws the serializer's IoError.
  virtual void serialize(std::span<const SortedTerm> terms, std::span<const std::string> ordered_paths,
                         OldToNewDocIds old_to_new, const IndexingContext& context, FieldSerializer& out) const = 0;
  // Indexes one text value: `term` holds the field's term prefix on entry and on exit.
  virtual void index_text(DocId doc, TokenStream& tokens, Term& term, IndexingContext& context,
                          IndexingPosition& position) = 0;
  // Occurrences subscribed so far.
  [[nodiscard]] virtual uint64_t total_num_tokens() const = 0;
};

template <typename Recorder>
class SpecializedPostingsWriter final : public PostingsWriter {
 public:
  void subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& context) override;
  void serialize(std::span<const SortedTerm> terms, std::span<const std::string> ordered_paths,
                 OldToNewDocIds old_to_new, const IndexingContext& context, FieldSerializer& out) const override;
  void index_text(DocId doc, TokenStream& tokens, Term& term, IndexingContext& context,
                  IndexingPosition& position) override;
  [[nodiscard]] uint64_t total_num_tokens() const override { return total_num_tokens_; }

  // One term: new_term, its documents, close_term.
  static void serialize_one_term(std::string_view term, kerrix_stacker::Addr recorder_addr, OldToNewDocIds old_to_new,
                                 const IndexingContext& context, FieldSerializer& out, RecorderBuffers& buffers);

 private:
  uint64_t total_num_tokens_ = 0;
};

// JSON fields: string leaves keep the field's recorder, every other leaf doc ids only.
template <typename Recorder>
class JsonPostingsWriter final : public PostingsWriter {
 public:
  // Non-string leaves.
  void subscribe(DocId doc, uint32_t position, const Term& term, IndexingContext& context) override {
    non_str_writer_.subscribe(doc, position, term, context);
  }
  void serialize(std::span<const SortedTerm> terms, std::span<const std::string> ordered_paths,
                 OldToNewDocIds old_to_new, const IndexingContext& context, FieldSerializer& out) const override;
  // String leaves.
  void index_text(DocId doc, TokenStream& tokens, Term& term, IndexingContext& context,
                  IndexingPosition& position) override {
    str_writer_.index_text(doc, tokens, term, context, position);
  }
  [[nodiscard]] uint64_t total_num_tokens() const override {
    return str_writer_.total_num_tokens() + non_str_writer_.total_num_tokens();
  }

 private:
  SpecializedPostingsWriter<Recorder> str_writer_;
  SpecializedPostingsWriter<DocIdRecorder> non_str_writer_;
};

// The writer of a field: by record option for indexed text and JSON ("basic" for JSON
// without indexing options), doc ids only for every other field.
[[nodiscard]] std::unique_ptr<PostingsWriter> postings_writer_for_field(const FieldEntry& entry);

extern template class SpecializedPostingsWriter<DocIdRecorder>;
extern template class SpecializedPostingsWriter<TermFrequencyRecorder>;
extern template class SpecializedPostingsWriter<TfAndPositionRecorder>;
extern template class JsonPostingsWriter<DocIdRecorder>;
extern template class JsonPostingsWriter<TermFrequencyRecorder>;
extern template class JsonPostingsWriter<TfAndPositionRecorder>;

}  // namespace kerrix
