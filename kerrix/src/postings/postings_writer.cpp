/*
 * Collects postings while documents are indexed and later replays them term by term into a
 * FieldSerializer. index_text builds a term from a token and passes it to subscribe, which updates
 * the term's recorder in the shared term index; the recorded lists live in the arena. serialize
 * reads the recorders back in the order of the given terms. The recorder class used for reading
 * has to be the one that was used for writing the term.
 */
#include "kerrix/postings/postings_writer.h"

#include <algorithm>
#include <optional>

#include "kerrix_common/fatal.h"
#include "logging/log.h"

namespace kerrix {

using kerrix_stacker::Addr;

namespace {

constexpr std::string_view kPostingsWriterLogTarget = "kerrix::postings::postings_writer";

// A view into the term's own string, valid until the term is changed.
std::span<const uint8_t> key_bytes(const Term& term) {
  const std::string& bytes = term.as_bytes();
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

// Adds one occurrence of a term. Documents must come in increasing order, because a recorder
// stores differences and compares with its latest document alone. A new document closes the one
// before, so the last document of a term remains open, and the recorders allow for that when they
// serialize.
template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::subscribe(DocId doc, uint32_t position, const Term& term,
                                                    IndexingContext& context) {
  ++total_num_tokens_;
  kerrix_stacker::MemoryArena& arena = context.arena;
  (void)context.term_index.mutate_or_create<Recorder>(key_bytes(term), [&](std::optional<Recorder> known) {
    // The lambda works on a copy, and returning it is what hands the new state to the term index.
    Recorder recorder = known.value_or(Recorder{});
    if (!known) {
      recorder.new_doc(doc, arena);
    } else if (recorder.current_doc != doc) {
      recorder.close_doc(arena);
      recorder.new_doc(doc, arena);
    }
    recorder.record_position(position, arena);
    return recorder;
  });
}

// Indexes the tokens of one text value. The term comes in with a prefix, gets each token's text
// appended in turn, and leaves with the prefix alone, so the caller can use it again for the next
// value.
template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::index_text(DocId doc, TokenStream& tokens, Term& term,
                                                     IndexingContext& context, IndexingPosition& position) {
  std::string& bytes = term.mutable_bytes();
  const size_t prefix_len = bytes.size();
  const uint32_t start_position = position.end_position;
  uint32_t end_position = start_position;
  uint32_t count = 0;
  tokens.process([&](const Token& token) {
    // A dropped token is not counted and does not extend end_position, but the tokens after it
    // keep the positions the token stream gave them.
    if (token.text.size() > MAX_TOKEN_LEN) {
      logging::warn(kPostingsWriterLogTarget,
                    "A token exceeding MAX_TOKEN_LEN ({}>{}) was dropped. Search for MAX_TOKEN_LEN in the "
                    "documentation for more information.",
                    token.text.size(), MAX_TOKEN_LEN);
      return;
    }
    bytes.resize(prefix_len);
    bytes.append(token.text);
    // Token positions count from the start of this value and are shifted behind the values indexed
    // before it.
    const uint32_t start = start_position + static_cast<uint32_t>(token.position);
    end_position = std::max(end_position, start + static_cast<uint32_t>(token.position_length));
    subscribe(doc, start, term, context);
    ++count;
  });
  // The gap keeps the last token of this value and the first of the next from being neighbours.
  // With one-position tokens at 0 and 1, the next value starts at 2 + POSITION_GAP.
  position.end_position = end_position + POSITION_GAP;
  position.num_tokens += count;
  bytes.resize(prefix_len);
}

template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::serialize_one_term(std::string_view term, Addr recorder_addr,
                                                             OldToNewDocIds old_to_new, const IndexingContext& context,
                                                             FieldSerializer& out, RecorderBuffers& buffers) {
  // The address carries no type, so Recorder must match the class stored there.
  const auto recorder = context.term_index.read<Recorder>(recorder_addr);
  out.new_term(term, recorder.term_doc_freq(), Recorder::kRecordsTermFreq);
  recorder.serialize(context.arena, old_to_new, out, buffers);
  out.close_term();
}

template <typename Recorder>
void SpecializedPostingsWriter<Recorder>::serialize(std::span<const SortedTerm> terms, std::span<const std::string>,
                                                    OldToNewDocIds old_to_new, const IndexingContext& context,
                                                    FieldSerializer& out) const {
  // Shared by the terms of the loop, so that its vectors keep their capacity from one term to the
  // next.
  RecorderBuffers buffers;
  for (const SortedTerm& term : terms) {
    serialize_one_term(term.value_bytes, term.recorder_addr, old_to_new, context, out, buffers);
  }
}

// Replaces the path id of a term by the path itself, so that the dictionary key is path, zero
// byte, type code, value. Text values use the field's recorder and other values are read as doc
// ids alone.
template <typename Recorder>
void JsonPostingsWriter<Recorder>::serialize(std::span<const SortedTerm> terms,
                                             std::span<const std::string> ordered_paths, OldToNewDocIds old_to_new,
                                             const IndexingContext& context, FieldSerializer& out) const {
  RecorderBuffers buffers;
  Term buffer = Term::from_field_type_and_bytes(Field{0}, Type::Json, {});
  // Empty at first, so the first term builds its path even if its id is 0.
  std::optional<uint32_t> current_path_id;
  size_t path_end = Term::kHeaderLen;
  for (const SortedTerm& term : terms) {
    // The path is rebuilt when the id changes; otherwise the buffer is cut back to path_end and
    // takes the next value.
    if (current_path_id != term.ordered_path_id) {
      if (term.ordered_path_id >= ordered_paths.size()) kerrix_common::fatal("assertion failed: known JSON path id");
      buffer.clear_value();
      buffer.append_json_path(ordered_paths[term.ordered_path_id]);
      // The length is given because a view made from the bare literal would be empty.
      buffer.append_bytes(std::string_view("\0", 1));
      path_end = buffer.as_bytes().size();
      current_path_id = term.ordered_path_id;
    }
    buffer.mutable_bytes().resize(path_end);
    buffer.append_bytes(term.value_bytes);
    const std::string_view json_value = buffer.value_bytes();
    const size_t end_of_path = json_value.find('\0');
    // A term with no byte after the path has no type code to choose a recorder by, and is skipped.
    if (end_of_path == std::string_view::npos || end_of_path + 1 >= json_value.size()) continue;
    const std::optional<Type> type = type_from_code(static_cast<uint8_t>(json_value[end_of_path + 1]));
    if (!type) kerrix_common::fatal("The term has an invalid type code");
    if (*type == Type::Str) {
      SpecializedPostingsWriter<Recorder>::serialize_one_term(json_value, term.recorder_addr, old_to_new, context, out,
                                                              buffers);
    } else {
      // Values other than strings are recorded without frequencies or positions whatever the
      // field's option, which is why the class differs from Recorder here.
      SpecializedPostingsWriter<DocIdRecorder>::serialize_one_term(json_value, term.recorder_addr, old_to_new, context,
                                                                   out, buffers);
    }
  }
}

namespace {

template <template <typename> typename Writer>
std::unique_ptr<PostingsWriter> writer_for_record_option(IndexRecordOption option) {
  switch (option) {
    case IndexRecordOption::Basic:
      return std::make_unique<Writer<DocIdRecorder>>();
    case IndexRecordOption::WithFreqs:
      return std::make_unique<Writer<TermFrequencyRecorder>>();
    case IndexRecordOption::WithFreqsAndPositions:
      return std::make_unique<Writer<TfAndPositionRecorder>>();
  }
  // Reached when the option holds a value outside the enumeration; without it the function would
  // end with no return value.
  kerrix_common::fatal("unknown record option");
}

}  // namespace

std::unique_ptr<PostingsWriter> postings_writer_for_field(const FieldEntry& entry) {
  const FieldType& type = entry.field_type;
  if (type.kind() == FieldKind::JsonObject) {
    return writer_for_record_option<JsonPostingsWriter>(
        type.index_record_option().value_or(IndexRecordOption::Basic));
  }
  if (type.kind() == FieldKind::Text && type.index_record_option()) {
    return writer_for_record_option<SpecializedPostingsWriter>(*type.index_record_option());
  }
  // Other kinds of field, and text without a record option, record doc ids alone.
  return std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>();
}

// The member templates are defined in this source file, so the classes used elsewhere have to be
// instantiated here.
template class SpecializedPostingsWriter<DocIdRecorder>;
template class SpecializedPostingsWriter<TermFrequencyRecorder>;
template class SpecializedPostingsWriter<TfAndPositionRecorder>;
template class JsonPostingsWriter<DocIdRecorder>;
template class JsonPostingsWriter<TermFrequencyRecorder>;
template class JsonPostingsWriter<TfAndPositionRecorder>;

}  // namespace kerrix
