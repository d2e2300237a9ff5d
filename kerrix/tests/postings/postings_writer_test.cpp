/*
 * Tests the path from indexed tokens to the calls a FieldSerializer receives. A PostingsWriter
 * subscribes documents under term keys, and recorders keep their encoded bytes in an
 * IndexingContext; sorted_terms then lists the keys of one field in order, and the writer's
 * serialize replays them. RecordingFieldSerializer turns that replay into a list of Call values,
 * so results are compared as plain data. The tests go from single recorders to token streams and
 * JSON paths, and end with a random corpus checked against a reference map and the real
 * serializer.
 */
#include "kerrix/postings/postings_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "kerrix/tokenizer/pre_tokenized_stream.h"
#include "kerrix_common/endian.h"
#include "test_support/log_capture.h"
#include "postings_test_support.h"

namespace kerrix {
namespace {

using kerrix_stacker::Addr;
using testing::MemorySegment;
using testing::record_option_schema;

constexpr Field kBasic{0};
constexpr Field kFreq{1};
constexpr Field kPosition{2};

// Every call a postings writer makes, in order.
struct Call {
  std::string term;  // set for new_term
  uint32_t term_doc_freq = 0;
  bool record_term_freq = false;
  DocId doc = 0;  // the rest for write_doc
  uint32_t term_freq = 0;
  std::vector<uint32_t> deltas;
  bool close = false;
  // Member-wise equality lets whole call lists be compared with EXPECT_EQ.
  bool operator==(const Call&) const = default;
};

Call new_term(std::string term, uint32_t doc_freq, bool record) {
  return {.term = std::move(term), .term_doc_freq = doc_freq, .record_term_freq = record};
}
Call doc(DocId doc, uint32_t tf = 0, std::vector<uint32_t> deltas = {}) {
  return {.doc = doc, .term_freq = tf, .deltas = std::move(deltas)};
}
Call close_term() {
  return {.close = true};
}

// GoogleTest finds this by its name and argument type and uses it in failure messages. The kind of
// call is inferred: the close flag first, then a non-empty term, otherwise a document, so a
// new_term with an empty term would print as a document.
void PrintTo(const Call& call, std::ostream* os) {
  if (call.close) {
    *os << "close";
  } else if (!call.term.empty()) {
    *os << "term(" << ::testing::PrintToString(call.term) << ", " << call.term_doc_freq << ", "
        << call.record_term_freq << ")";
  } else {
    *os << "doc(" << call.doc << ", " << call.term_freq << ", " << ::testing::PrintToString(call.deltas) << ")";
  }
}

// Keeps the calls in order in place of writing bytes. close() records nothing, so an expected list
// ends with the last close_term.
class RecordingFieldSerializer final : public FieldSerializer {
 public:
  void new_term(std::string_view term, uint32_t term_doc_freq, bool record_term_freq) override {
    // The qualified name is needed because the member new_term hides the free helper inside the
    // class.
    calls.push_back(::kerrix::new_term(std::string(term), term_doc_freq, record_term_freq));
  }
  void write_doc(DocId d, uint32_t term_freq, std::span<const uint32_t> deltas) override {
    // The span does not own its elements, so they are copied into the Call.
    calls.push_back(doc(d, term_freq, {deltas.begin(), deltas.end()}));
  }
  void close_term() override { calls.push_back(::kerrix::close_term()); }
  void close() override {}
  std::vector<Call> calls;
};

Term text_term(Field field, std::string_view text) {
  return Term::from_field_text(field, text);
}

std::vector<uint8_t> recorded_bytes(const IndexingContext& context, const Term& term) {
  const std::string& key = term.as_bytes();
  // The entry is read as a DocIdRecorder whatever recorder the writer used, so the other recorders
  // must keep their byte list as the first member.
  const auto addr = context.term_index.get<DocIdRecorder>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
  std::vector<uint8_t> out;
  addr.value().stack.read_to_end(context.arena, out);  // the byte list leads every recorder
  return out;
}

// Returns a copy of the recorder stored for the term. Recorder must be the type the writer used
// for this key, since nothing here checks it.
template <typename Recorder>
Recorder recorder_of(const IndexingContext& context, const Term& term) {
  const std::string& key = term.as_bytes();
  return context.term_index
      .get<Recorder>(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()))
      .value();
}

// The terms of one field in serialization order; JSON keys (header 9) have their unordered
// path id taken as the ordered one.
std::vector<SortedTerm> sorted_terms(const IndexingContext& context, Field field, size_t header_len = Term::kHeaderLen) {
  std::vector<SortedTerm> terms;
  // The index mixes the terms of several fields, while serialize expects one field in sorted
  // order, so the keys are filtered here and sorted below.
  context.term_index.for_each([&](std::span<const uint8_t> key, Addr addr) {
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // A key starts with the field id, high byte first. Field 5 is 00 00 00 05, which loads
    // little-endian as 0x05000000, the byte-swapped 5.
    if (kerrix_common::load_le<uint32_t>(key.data()) != __builtin_bswap32(field.id)) return;
    uint32_t path_id = 0;
    if (header_len == 9) {
      // Bytes 0 to 3 are the field and byte 4 is the type code, so the path id is in bytes 5 to 8,
      // high byte first.
      for (size_t i = 5; i < 9; ++i) path_id = (path_id << 8) | key[i];
    }
    // The value is a view into the key, so the context has to outlive the returned terms.
    terms.push_back({field, path_id, bytes.substr(header_len), addr});
  });
  // string_view compares chars as unsigned bytes, which is the order the terms need. The path id
  // goes first so that the terms of one JSON path stay together.
  std::sort(terms.begin(), terms.end(), [](const SortedTerm& a, const SortedTerm& b) {
    return std::pair(a.ordered_path_id, a.value_bytes) < std::pair(b.ordered_path_id, b.value_bytes);
  });
  return terms;
}

std::vector<Call> serialize(const PostingsWriter& writer, const IndexingContext& context, Field field,
                            OldToNewDocIds old_to_new = std::nullopt) {
  RecordingFieldSerializer out;
  writer.serialize(sorted_terms(context, field), {}, old_to_new, context, out);
  return out.calls;
}

TEST(RecorderTest, DocIdsOnly) {
  IndexingContext context;
  SpecializedPostingsWriter<DocIdRecorder> writer;
  const Term term = text_term(kBasic, "a");
  // The second subscription for document 0 adds no byte but counts as a token. That leaves 3
  // tokens and two bytes: 0x80 for document 0 and 0x83 for the gap of 3.
  for (DocId d : {0, 0, 3}) writer.subscribe(d, 0, term, context);
  EXPECT_EQ(recorded_bytes(context, term), (std::vector<uint8_t>{0x80, 0x83}));
  EXPECT_EQ(writer.total_num_tokens(), 3u);
  EXPECT_EQ(serialize(writer, context, kBasic), (std::vector<Call>{new_term("a", 0, false), doc(0), doc(3), close_term()}));
}

TEST(RecorderTest, TermFrequencies) {
  IndexingContext context;
  SpecializedPostingsWriter<TermFrequencyRecorder> writer;
  const Term term = text_term(kFreq, "a");
  for (DocId d : {5, 5, 9}) writer.subscribe(d, 0, term, context);
  // 0x85 is document 5, 0x82 its frequency 2, and 0x84 the gap to document 9. The frequency of the
  // last document is not in the bytes yet: it waits in current_tf, and serialize has to add it.
  EXPECT_EQ(recorded_bytes(context, term), (std::vector<uint8_t>{0x85, 0x82, 0x84}));
  const auto recorder = recorder_of<TermFrequencyRecorder>(context, term);
  EXPECT_EQ(recorder.current_tf, 1u);
  EXPECT_EQ(recorder.doc_freq, 2u);
  EXPECT_EQ(serialize(writer, context, kFreq),
            (std::vector<Call>{new_term("a", 2, true), doc(5, 2), doc(9, 1), close_term()}));
}

TEST(RecorderTest, Positions) {
  IndexingContext context;
  SpecializedPostingsWriter<TfAndPositionRecorder> writer;
  const Term term = text_term(kPosition, "a");
  for (auto [d, position] : std::vector<std::pair<DocId, uint32_t>>{{2, 0}, {2, 4}, {3, 1}}) {
    writer.subscribe(d, position, term, context);
  }
  // Document 2 gives 0x82, then its positions plus one, 0x81 and 0x85, then 0x80 as the end mark;
  // adding one keeps position 0 distinct from that mark. Document 3 gives the gap 0x81 and its
  // position 1 as 0x82, with no end mark because it is still open.
  EXPECT_EQ(recorded_bytes(context, term), (std::vector<uint8_t>{0x82, 0x81, 0x85, 0x80, 0x81, 0x82}));
  EXPECT_EQ(serialize(writer, context, kPosition),
            (std::vector<Call>{new_term("a", 2, true), doc(2, 2, {0, 4}), doc(3, 1, {1}), close_term()}));
}

TEST(RecorderTest, ReversingMappingWritesInNewOrder) {
  // Old document 0 becomes 2 and document 1 stays 1, so the one indexed later is written first.
  // Positions 3 and 5 of document 0 become the deltas 3 and 2.
  const std::vector<DocId> old_to_new{2, 1, 0};
  // Built by a lambda because elements of an initializer list can only be copied, and a unique_ptr
  // cannot be.
  const std::vector<std::pair<std::unique_ptr<PostingsWriter>, std::vector<Call>>> cases = [] {
    std::vector<std::pair<std::unique_ptr<PostingsWriter>, std::vector<Call>>> out;
    out.emplace_back(std::make_unique<SpecializedPostingsWriter<DocIdRecorder>>(),
                     std::vector<Call>{new_term("a", 0, false), doc(1), doc(2), close_term()});
    out.emplace_back(std::make_unique<SpecializedPostingsWriter<TermFrequencyRecorder>>(),
                     std::vector<Call>{new_term("a", 2, true), doc(1, 1), doc(2, 2), close_term()});
    out.emplace_back(std::make_unique<SpecializedPostingsWriter<TfAndPositionRecorder>>(),
                     std::vector<Call>{new_term("a", 2, true), doc(1, 1, {7}), doc(2, 2, {3, 2}), close_term()});
    return out;
  }();
  for (const auto& [writer, expected] : cases) {
    // Each writer gets a new context, since the three store different recorder types under the
    // same key.
    IndexingContext context;
    const Term term = text_term(kBasic, "a");
    writer->subscribe(0, 3, term, context);
    writer->subscribe(0, 5, term, context);
    writer->subscribe(1, 7, term, context);
    EXPECT_EQ(serialize(*writer, context, kBasic, std::span<const DocId>(old_to_new)), expected);
  }
}

TEST(RecorderTest, UndecodableByteListIsFatal) {
  IndexingContext context;
  SpecializedPostingsWriter<DocIdRecorder> writer;
  const Term term = text_term(kBasic, "a");
  writer.subscribe(0, 0, term, context);
  auto recorder = recorder_of<DocIdRecorder>(context, term);
  // A VInt ends with a byte whose top bit is set. 0x05 lacks it, so the list stops in the middle
  // of a value.
  const uint8_t unterminated = 0x05;
  recorder.stack.append(std::span<const uint8_t>(&unterminated, 1), context.arena);
  RecordingFieldSerializer out;
  // The byte was appended through the local recorder, so serialize is called on that same object
  // and not through the writer.
  EXPECT_DEATH(recorder.serialize(context.arena, std::nullopt, out, *std::make_unique<RecorderBuffers>()),
               "do not decode");
}

// Token positions are the indexes 0, 1, 2 and so on, starting over with each stream. index_text
// shifts them by the running IndexingPosition.
std::unique_ptr<TokenStream> tokens(const std::vector<std::string>& texts) {
  PreTokenizedString tokenized;
  for (size_t i = 0; i < texts.size(); ++i) {
    Token token;
    token.position = i;
    token.text = texts[i];
    tokenized.tokens.push_back(std::move(token));
  }
  return std::make_unique<PreTokenizedStream>(std::move(tokenized));
}

TEST(IndexTextTest, ValuesOfOneFieldLeaveAGapBetweenThem) {
  IndexingContext context;
  SpecializedPostingsWriter<TfAndPositionRecorder> writer;
  Term term = text_term(kPosition, "");
  // One IndexingPosition serves the three values below, which is what carries the offset from one
  // value to the next.
  IndexingPosition position;
  writer.index_text(4, *tokens({"a", "b", "a"}), term, context, position);
  EXPECT_EQ(term, text_term(kPosition, ""));  // the prefix again
  writer.index_text(4, *tokens({"b", "a"}), term, context, position);
  writer.index_text(4, *tokens({}), term, context, position);
  EXPECT_EQ(position.num_tokens, 5u);
  EXPECT_EQ(position.end_position, 8u);  // 3 + 1, 2 + 1, and 1 for a value without tokens
  EXPECT_EQ(writer.total_num_tokens(), 5u);
  // The second value starts at 4, so a stands at 0, 2 and 5 and b at 1 and 4. That gives the
  // deltas {0, 2, 3} and {1, 3}.
  EXPECT_EQ(serialize(writer, context, kPosition),
            (std::vector<Call>{new_term("a", 1, true), doc(4, 3, {0, 2, 3}), close_term(), new_term("b", 1, true),
                               doc(4, 2, {1, 3}), close_term()}));
}

std::vector<std::string> take_warnings() {
  return test_support::take_log_messages("kerrix::postings::postings_writer=warn", "kerrix::postings::postings_writer");
}

TEST(IndexTextTest, OverLongTokensAreDroppedWithAWarning) {
  (void)take_warnings();
  IndexingContext context;
  SpecializedPostingsWriter<TfAndPositionRecorder> writer;
  Term term = text_term(kPosition, "");
  IndexingPosition position;
  // A token of exactly the maximum length is still accepted; one byte more gets it dropped.
  const std::string longest(MAX_TOKEN_LEN, 'x');
  const std::string too_long(MAX_TOKEN_LEN + 1, 'y');
  writer.index_text(0, *tokens({longest, too_long, "z"}), term, context, position);
  EXPECT_EQ(take_warnings(), (std::vector<std::string>{
                                 "WARN A token exceeding MAX_TOKEN_LEN (65531>65530) was dropped. Search for "
                                 "MAX_TOKEN_LEN in the documentation for more information."}));
  // The dropped token is not counted but still uses up its position, so z remains at 2.
  EXPECT_EQ(position.num_tokens, 2u);
  EXPECT_EQ(serialize(writer, context, kPosition),
            (std::vector<Call>{new_term(longest, 1, true), doc(0, 1, {0}), close_term(), new_term("z", 1, true),
                               doc(0, 1, {2}), close_term()}));
}

// A JSON key as the segment writer builds it: field, 'j', unordered path id, code, value.
Term json_key(Field field, uint32_t path_id, Type type, std::string_view value) {
  Term term = Term::from_field_type_and_bytes(field, Type::Json, {});
  term.append_u64_be(path_id);  // 8 bytes: keep the low 4
  std::string& bytes = term.mutable_bytes();
  // For path 7 the append added seven zero bytes and 07. Taking out the four bytes after the field
  // and type code leaves 00 00 00 07; they are zero for any 32-bit id.
  bytes.erase(Term::kHeaderLen, 4);
  bytes.push_back(static_cast<char>(type));
  bytes.append(value);
  return term;
}

TEST(JsonPostingsWriterTest, StringAndNumberLeavesUnderOnePath) {
  IndexingContext context;
  JsonPostingsWriter<TermFrequencyRecorder> writer;
  const Field field{5};
  // The only path, "attrs\x01color": unordered and ordered id 0.
  Term text = json_key(field, 0, Type::Str, "");
  IndexingPosition position;
  writer.index_text(1, *tokens({"red", "red"}), text, context, position);
  // The length 8 is passed because the value contains zero bytes, at which a plain literal would
  // end.
  const Term number = json_key(field, 0, Type::I64, std::string("\x80\0\0\0\0\0\0\x07", 8));
  writer.subscribe(1, 0, number, context);
  writer.subscribe(2, 0, number, context);
  EXPECT_EQ(writer.total_num_tokens(), 4u);

  RecordingFieldSerializer out;
  // The literal is split because c is a hex digit: without the break it would be read as part of
  // the \x01 escape.
  const std::vector<std::string> paths{"attrs\x01" "color"};
  // A JSON key has a 9-byte header: 4 bytes of field, the type code and 4 bytes of path id.
  writer.serialize(sorted_terms(context, field, 9), paths, std::nullopt, context, out);
  const std::string path = std::string("attrs\x01" "color") + '\0';
  // The path id of the key is replaced by the path text and a zero byte, followed by the type code
  // and value. The code i sorts before s, so the number comes first, and it is written with
  // document ids alone although the text leaf keeps its frequency.
  EXPECT_EQ(out.calls, (std::vector<Call>{new_term(path + "i" + std::string("\x80\0\0\0\0\0\0\x07", 8), 0, false),
                                          doc(1), doc(2), close_term(), new_term(path + "sred", 1, true),
                                          doc(1, 2), close_term()}));
}

TEST(JsonPostingsWriterTest, InvalidTypeCodeIsFatal) {
  IndexingContext context;
  JsonPostingsWriter<DocIdRecorder> writer;
  // subscribe accepts the unknown code; it is rejected only when the terms are serialized.
  writer.subscribe(0, 0, json_key(Field{0}, 0, static_cast<Type>('?'), "x"), context);
  RecordingFieldSerializer out;
  const std::vector<std::string> paths{"k"};
  EXPECT_DEATH(writer.serialize(sorted_terms(context, Field{0}, 9), paths, std::nullopt, context, out),
               "The term has an invalid type code");
}

TEST(PostingsWriterForFieldTest, RecorderFollowsTheFieldType) {
  // A text field without indexing options and an indexed u64 field both get document ids only.
  // Positions 1 and 2 give the deltas {1, 1}.
  const std::vector<std::pair<FieldType, std::vector<Call>>> cases{
      {FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::Basic}}),
       {new_term("a", 0, false), doc(0), close_term()}},
      {FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs}}),
       {new_term("a", 1, true), doc(0, 2), close_term()}},
      {FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions}}),
       {new_term("a", 1, true), doc(0, 2, {1, 1}), close_term()}},
      {FieldType::text({}), {new_term("a", 0, false), doc(0), close_term()}},
      {FieldType::u64({.indexed = true}), {new_term("a", 0, false), doc(0), close_term()}},
  };
  for (const auto& [type, expected] : cases) {
    const std::unique_ptr<PostingsWriter> writer = postings_writer_for_field({"f", type});
    IndexingContext context;
    writer->subscribe(0, 1, text_term(kBasic, "a"), context);
    writer->subscribe(0, 2, text_term(kBasic, "a"), context);
    EXPECT_EQ(serialize(*writer, context, kBasic), expected);
  }
}

// Per term: documents with their positions.
using Reference = std::map<std::string, std::map<DocId, std::vector<uint32_t>>>;

// An index and what it should contain. The writers share one context, where their terms are kept
// apart by the field id in the key. writers has an entry for each schema field, reference only for
// the three text fields.
struct IndexedCorpus {
  IndexingContext context;
  std::vector<std::unique_ptr<PostingsWriter>> writers;
  std::vector<Reference> reference;  // per field
};

// 10,000 documents over a Zipf vocabulary, each field one or two values per document.
std::unique_ptr<IndexedCorpus> index_corpus(const Schema& schema) {
  auto corpus = std::make_unique<IndexedCorpus>();
  for (const FieldEntry& entry : schema.fields()) corpus->writers.push_back(postings_writer_for_field(entry));
  corpus->reference.resize(3);
  // The fixed seed makes the corpus repeatable, so a failure can be reproduced.
  std::mt19937 random(7);
  std::vector<double> weights;
  // Word w0 has weight 1, w1 has 1/2 and w399 has 1/400, which mixes terms found in very many
  // documents with rare ones.
  for (int rank = 1; rank <= 400; ++rank) weights.push_back(1.0 / rank);
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  // Lengths start at 0, so values without tokens occur too and must still advance the position.
  std::uniform_int_distribution<int> length(0, 12);
  for (DocId d = 0; d < 10'000; ++d) {
    for (uint32_t field = 0; field < 3; ++field) {
      // Term and position start afresh for each document and field, and carry over between the
      // values of that field.
      Term term = text_term(Field{field}, "");
      IndexingPosition position;
      const int values = 1 + static_cast<int>(d % 3 == 0);
      for (int value = 0; value < values; ++value) {
        std::vector<std::string> texts;
        for (int i = length(random); i > 0; --i) texts.push_back("w" + std::to_string(word(random)));
        // Read before index_text, which moves end_position past this value.
        const uint32_t start = position.end_position;
        corpus->writers[field]->index_text(d, *tokens(texts), term, corpus->context, position);
        for (size_t i = 0; i < texts.size(); ++i) {
          corpus->reference[field][texts[i]][d].push_back(start + static_cast<uint32_t>(i));
        }
      }
    }
  }
  return corpus;
}

TEST(PostingsWriterPropertyTest, CorpusGivesTheCallsOfTheReference) {
  const Schema schema = record_option_schema();
  const auto corpus = index_corpus(schema);
  for (uint32_t field = 0; field < 3; ++field) {
    const IndexRecordOption option = *schema.get_field_entry(Field{field}).field_type.index_record_option();
    std::vector<Call> expected;
    // std::map walks terms and documents in ascending order, the order in which the writer has to
    // produce them.
    for (const auto& [text, docs] : corpus->reference[field]) {
      const bool counts = option != IndexRecordOption::Basic;
      // For a Basic field the writer passes 0 as the document count, as in the single recorder
      // test.
      expected.push_back(new_term(text, counts ? static_cast<uint32_t>(docs.size()) : 0, counts));
      for (const auto& [d, positions] : docs) {
        std::vector<uint32_t> deltas;
        if (option == IndexRecordOption::WithFreqsAndPositions) {
          // The first delta is the position itself: positions 3, 5, 9 give 3, 2, 4.
          for (size_t i = 0; i < positions.size(); ++i) deltas.push_back(positions[i] - (i ? positions[i - 1] : 0));
        }
        expected.push_back(doc(d, counts ? static_cast<uint32_t>(positions.size()) : 0, deltas));
      }
      expected.push_back(close_term());
    }
    const std::vector<Call> calls = serialize(*corpus->writers[field], corpus->context, Field{field});
    // The sizes are compared first so that the loop below cannot read past the end of expected.
    // Comparing one call at a time keeps a failure message short.
    ASSERT_EQ(calls.size(), expected.size()) << field;
    for (size_t i = 0; i < calls.size(); ++i) ASSERT_EQ(calls[i], expected[i]) << field << " call " << i;
  }

  // The real serializer numbers the same terms in the same order.
  MemorySegment segment(schema);
  // Fields are written one after another, each closed before the next is opened, and the segment
  // is closed before its dictionaries are read.
  for (uint32_t field = 0; field < 3; ++field) {
    auto field_serializer =
        segment.serializer().new_field(Field{field}, corpus->writers[field]->total_num_tokens(), std::nullopt);
    corpus->writers[field]->serialize(sorted_terms(corpus->context, Field{field}), {}, std::nullopt, corpus->context,
                                      *field_serializer);
    field_serializer->close();
  }
  segment.close();
  for (uint32_t field = 0; field < 3; ++field) {
    const TermDictionary dictionary = segment.term_dictionary(Field{field});
    ASSERT_EQ(dictionary.num_terms(), corpus->reference[field].size());
    // The ordinal of a term is its rank in sorted order, so counting along the map gives the
    // expected value.
    TermOrdinal ordinal = 0;
    for (const auto& [text, docs] : corpus->reference[field]) {
      ASSERT_EQ(dictionary.term_ord(text), ordinal) << text;
      // This holds for the Basic field as well, although new_term was told 0 there: the stored
      // count follows the documents written.
      EXPECT_EQ(dictionary.term_info_from_ord(ordinal).doc_freq, docs.size()) << text;
      ++ordinal;
    }
  }
}

}  // namespace
}  // namespace kerrix
