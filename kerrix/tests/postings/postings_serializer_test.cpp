/*
 * Pins the bytes that the inverted index serializer writes for postings, positions and the term
 * dictionary. Many tests send one term through one_term, which closes everything, and compare a
 * section with bytes assembled from vints, u32_le and pack_block. Skip data comes first when a
 * term has a full block of 128 documents, then the packed blocks, then a VInt tail for the
 * remaining documents. A skip entry grows with the field's record option, from document data alone
 * to frequency data and a frequency sum. The final tests cover term order and call order.
 */
#include "kerrix/postings/postings_serializer.h"

#include <gtest/gtest.h>

#include "kerrix/postings/block_packer.h"
#include "kerrix/postings/inverted_index_serializer.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"
#include "postings_test_support.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::VInt;
using testing::MemorySegment;

constexpr Field kBasic{0};
constexpr Field kFreq{1};
constexpr Field kPosition{2};

using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes u32_le(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Concatenates the VInt forms of the values. A small value such as 3 is the single byte 0x83,
// whose top bit marks the last byte of a VInt.
Bytes vints(const std::vector<uint64_t>& values) {
  Bytes out;
  for (uint64_t v : values) VInt::serialize_into_vec(v, out);
  return out;
}

// The idx section without its 8-byte token total.
Bytes postings_of(const MemorySegment& segment, Field field) {
  Bytes section = segment.idx_section(field);
  return Bytes(section.begin() + 8, section.end());
}

struct Doc {
  DocId doc;
  uint32_t tf = 1;
};

std::vector<Doc> consecutive(DocId first, size_t count, uint32_t tf = 1) {
  std::vector<Doc> docs;
  for (size_t i = 0; i < count; ++i) docs.push_back({first + static_cast<DocId>(i), tf});
  return docs;
}

// Writes one term of `docs` into `field` (positions 0, 1, ... for position fields).
MemorySegment one_term(Field field, const std::vector<Doc>& docs, std::optional<FieldNormReader> norms = std::nullopt,
                       uint64_t total_tokens = 0, bool record_term_freq = true) {
  MemorySegment segment;
  auto serializer = segment.serializer().new_field(field, total_tokens, std::move(norms));
  serializer->new_term("t", static_cast<uint32_t>(docs.size()), record_term_freq);
  std::vector<uint32_t> deltas;
  for (const Doc& doc : docs) {
    // A position field gets one delta for each occurrence: tf 3 gives {0, 1, 1}, that is positions
    // 0, 1 and 2. Without recorded frequencies the frequency is passed as 0 and the deltas stay
    // empty, since the two counts have to match.
    deltas.assign(field == kPosition && record_term_freq ? doc.tf : 0, 1);
    if (!deltas.empty()) deltas[0] = 0;
    serializer->write_doc(doc.doc, record_term_freq ? doc.tf : 0, deltas);
  }
  // Term, field and segment are closed from the inside out, and the sections are read only after
  // the last step.
  serializer->close_term();
  serializer->close();
  segment.close();
  return segment;
}

TEST(PostingsSerializerTest, TokenTotalOpensTheSection) {
  // The total is written low byte first over 8 bytes. The document follows directly, because a
  // single document makes no skip data.
  const MemorySegment segment = one_term(kBasic, consecutive(3, 1), std::nullopt, 0x0102030405);
  EXPECT_EQ(segment.idx_section(kBasic), (Bytes{5, 4, 3, 2, 1, 0, 0, 0} + vints({3})));
}

TEST(PostingsSerializerTest, FewerThan128DocumentsAreOnlyTheTail) {
  std::vector<Doc> docs;
  std::vector<uint64_t> deltas;
  std::vector<uint64_t> freqs;
  for (DocId i = 0; i < 127; ++i) {
    // The documents are 5, 8, 11 and so on. The tail stores the first id as it is and then plain
    // gaps of 3; with frequencies, the gaps all come before the frequencies.
    docs.push_back({5 + 3 * i, i % 4 + 1});
    deltas.push_back(i == 0 ? 5 : 3);
    freqs.push_back(i % 4 + 1);
  }
  EXPECT_EQ(postings_of(one_term(kBasic, docs), kBasic), vints(deltas));
  EXPECT_EQ(postings_of(one_term(kFreq, docs), kFreq), vints(deltas) + vints(freqs));
}

TEST(PostingsSerializerTest, ExactlyOneBlockHasOneSkipEntryAndNoTail) {
  // Documents 1000 to 1127. The skip data is 5 bytes long: the last document in 4 bytes, and one
  // byte that carries the width, 0x40 + 10 = 0x4A.
  const Bytes postings = postings_of(one_term(kBasic, consecutive(1000, 128)), kBasic);
  // Stored deltas: 1000 then 0s, width 10.
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> stored{};
  // Inside a block a gap is stored less one, so consecutive documents become zeros and only the
  // first value, 1000, sets the width.
  stored[0] = 1000;
  Bytes block;
  pack_block(stored, 10, block);
  EXPECT_EQ(postings, vints({5}) + u32_le(1127) + Bytes{0x4A} + block);
}

TEST(PostingsSerializerTest, SecondBlockAndTailAreRelativeToTheBlockBefore) {
  std::vector<Doc> docs = consecutive(0, 256);
  docs.push_back({300});
  // Document 128 follows 127, so the second block again holds zeros at width 0 and adds no bytes.
  // The two skip entries make up the 10 bytes, and the tail stores 300 - 255 = 45 without taking
  // one off.
  const Bytes postings = postings_of(one_term(kBasic, docs), kBasic);
  EXPECT_EQ(postings, vints({10}) + u32_le(127) + Bytes{0x40} + u32_le(255) + Bytes{0x40} + vints({300 - 255}));
}

TEST(PostingsSerializerTest, FrequencyBlockEntry) {
  // All docs of length 10 (id 10), tf 1: widths 0, the pair of the last document.
  const FieldNormReader norms = FieldNormReader::open(FileSlice::from_bytes(Bytes(128, 10)));
  // The entry has 8 bytes: the last document, two width bytes and the pair {10, 1}. A frequency is
  // stored less one, so 1 becomes 0 and the frequency block is empty too.
  const Bytes postings = postings_of(one_term(kFreq, consecutive(0, 128), norms, 1280), kFreq);
  EXPECT_EQ(postings, (vints({8}) + Bytes{0x7F, 0, 0, 0, 0x40, 0x00, 10, 1}));
}

TEST(PostingsSerializerTest, PositionFieldEntryCarriesTheFrequencySum) {
  const Bytes postings = postings_of(one_term(kPosition, consecutive(0, 128, 3)), kPosition);
  // Frequency 3 is stored as 2, which takes 2 bits. The sum 3 * 128 = 384 sits between the widths
  // and the pair and makes the entry 12 bytes long.
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> freqs_minus_one;
  freqs_minus_one.fill(2);
  Bytes block;
  pack_block(freqs_minus_one, 2, block);
  // Without field norms the block-max pair is (0, the largest frequency).
  EXPECT_EQ(postings, (vints({12}) + u32_le(127) + Bytes{0x40, 0x02} + u32_le(3 * 128) + Bytes{0, 3} + block));
}

TEST(PostingsSerializerTest, BlockMaxPairs) {
  // The block's smallest fieldnorm id and largest frequency, whichever documents hold them;
  // the other documents have id 40 and the given frequency.
  const auto norms_with = [](DocId a, uint8_t id_a, DocId b, uint8_t id_b) {
    Bytes ids(128, 40);
    ids[a] = id_a;
    ids[b] = id_b;
    return FieldNormReader::open(FileSlice::from_bytes(ids));
  };
  const auto docs_with = [](DocId a, uint32_t tf_a, DocId b, uint32_t tf_b, uint32_t others = 1) {
    std::vector<Doc> docs = consecutive(0, 128, others);
    docs[a].tf = tf_a;
    docs[b].tf = tf_b;
    return docs;
  };
  struct Case {
    const char* name;
    std::vector<Doc> docs;
    std::optional<FieldNormReader> norms;
    std::pair<uint8_t, uint8_t> pair;
  };
  // The expected pair may mix two documents. In the fourth case frequency 6 belongs to the
  // document with id 200 while 40 comes from the others, and the pair is still {40, 6}.
  const std::vector<Case> cases{
      {"two documents", docs_with(5, 1, 100, 2), norms_with(5, 1, 100, 3), {1, 2}},
      {"two documents the other way round", docs_with(5, 2, 100, 1), norms_with(5, 3, 100, 1), {1, 2}},
      {"one document", docs_with(5, 9, 100, 1), norms_with(5, 2, 100, 30), {2, 9}},
      {"a long document with the largest frequency", docs_with(7, 6, 8, 1), norms_with(7, 200, 8, 41), {40, 6}},
      {"frequency capped at 255", consecutive(0, 128, 300), norms_with(0, 40, 1, 40), {40, 255}},
      {"no fieldnorm reader: the shortest id", docs_with(5, 7, 100, 9), std::nullopt, {0, 9}},
      {"empty fieldnorm reader", docs_with(5, 7, 100, 9), FieldNormReader::open(FileSlice::from_bytes({})), {0, 9}},
  };
  for (const Case& c : cases) {
    // Before the pair come the one-byte skip length, 4 bytes of last document and two widths: 1 +
    // 4 + 1 + 1 = 7, which puts the pair at offsets 7 and 8.
    const Bytes postings = postings_of(one_term(kFreq, c.docs, c.norms, 3 * 128), kFreq);
    ASSERT_GE(postings.size(), 9u) << c.name;
    EXPECT_EQ((std::pair{postings[7], postings[8]}), c.pair) << c.name;
  }
}

TEST(PostingsSerializerTest, DocIdOnlyTermInAPositionField) {
  // With record_term_freq false the entry shrinks to the 5 bytes of a Basic field. The position
  // section still gets one byte for the term, 0x80, a block count of zero.
  const MemorySegment segment = one_term(kPosition, consecutive(0, 128), std::nullopt, 0, false);
  EXPECT_EQ(postings_of(segment, kPosition), vints({5}) + u32_le(127) + Bytes{0x40});
  EXPECT_EQ(segment.pos_section(kPosition), (Bytes{0x80}));
  EXPECT_EQ(segment.term_dictionary(kPosition).get("t")->positions_range, (ByteRange{0, 1}));
}

TEST(PostingsSerializerTest, PositionsAreBlocksThenATail) {
  // One document with 130 occurrences: one block of 128 deltas (0, then 1s), then 2 VInts.
  MemorySegment segment;
  auto field = segment.serializer().new_field(kPosition, 130, std::nullopt);
  field->new_term("t", 1, true);
  std::vector<uint32_t> deltas(130, 1);
  deltas[0] = 0;
  // Index 129 lies in the tail, so the 7 does not widen the block, which stays at one bit.
  deltas[129] = 7;
  field->write_doc(4, 130, deltas);
  // No close_term comes first: the expected bytes show that closing the field also finishes the
  // open term.
  field->close();
  segment.close();
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> first{};
  std::copy(deltas.begin(), deltas.begin() + 128, first.begin());
  Bytes block;
  pack_block(first, 1, block);
  // 0x81 is the block count 1, and the byte after it is the width of that block.
  EXPECT_EQ(segment.pos_section(kPosition), (Bytes{0x81, 1} + block + vints({1, 7})));
  EXPECT_EQ(postings_of(segment, kPosition), vints({4, 130}));
}

TEST(PostingsSerializerTest, TermDictionaryHoldsEveryTermWithItsRanges) {
  MemorySegment segment;
  auto field = segment.serializer().new_field(kPosition, 6, std::nullopt);
  const std::vector<std::pair<std::string, std::vector<DocId>>> terms{{"apple", {1, 2}}, {"pear", {0}}, {"plum", {3}}};
  for (const auto& [term, docs] : terms) {
    field->new_term(term, static_cast<uint32_t>(docs.size()), true);
    const std::vector<uint32_t> one{2};
    for (DocId doc : docs) field->write_doc(doc, 1, one);
    field->close_term();
  }
  field->close();
  // A field opened without terms still gets a dictionary, an empty one, while kFreq is not opened
  // and gets no section.
  auto untouched = segment.serializer().new_field(kBasic, 0, std::nullopt);
  untouched->close();
  segment.close();

  const TermDictionary dictionary = segment.term_dictionary(kPosition);
  ASSERT_EQ(dictionary.num_terms(), 3u);
  // Postings: apple = 81 81 81 81 (deltas 1, 1; tfs 1, 1), pear = 80 81, plum = 83 81.
  // Positions per term: 80 (no block) then the VInt deltas.
  const std::vector<TermInfo> expected{{2, {0, 4}, {0, 3}}, {1, {4, 6}, {3, 5}}, {1, {6, 8}, {5, 7}}};
  // An expected entry holds the document count, the postings range and the positions range. A
  // range starts where that of the previous term ended, so pear's postings are bytes 4 to 6 after
  // apple's 0 to 4.
  for (size_t ordinal = 0; ordinal < terms.size(); ++ordinal) {
    EXPECT_EQ(dictionary.term_ord(terms[ordinal].first), ordinal);
    EXPECT_EQ(dictionary.term_info_from_ord(ordinal), expected[ordinal]) << terms[ordinal].first;
  }
  EXPECT_EQ(segment.pos_section(kPosition), (Bytes{0x80, 0x82, 0x82, 0x80, 0x82, 0x80, 0x82}));
  EXPECT_EQ(segment.term_dictionary(kBasic).num_terms(), 0u);
  EXPECT_TRUE(segment.pos_section(kBasic).empty());
  EXPECT_FALSE(segment.has_section(kFreq));
}

TEST(PostingsSerializerTest, OutOfOrderTermIsAnIoError) {
  MemorySegment segment;
  auto field = segment.serializer().new_field(kBasic, 0, std::nullopt);
  field->new_term("b", 1, false);
  field->write_doc(0, 0, {});
  field->close_term();
  // Terms have to arrive in increasing order. This failure can be caught, unlike the broken call
  // orders in the next test, which end the process.
  EXPECT_THROW(field->new_term("a", 1, false), kerrix_common::IoError);
}

TEST(PostingsSerializerTest, BrokenCallOrdersAreFatal) {
  // EXPECT_DEATH runs its statement in a child process, so the abort leaves this test running.
  EXPECT_DEATH(
      {
        MemorySegment segment;
        auto field = segment.serializer().new_field(kBasic, 0, std::nullopt);
        field->new_term("a", 1, false);
        field->new_term("b", 1, false);
      },
      "Called new_term, while the previous term was not closed.");
  // Frequency 2 comes with a single delta, but a position field needs one for each occurrence.
  EXPECT_DEATH(
      {
        MemorySegment segment;
        auto field = segment.serializer().new_field(kPosition, 0, std::nullopt);
        field->new_term("a", 1, true);
        const std::vector<uint32_t> one{0};
        field->write_doc(0, 2, one);
      },
      "position deltas");
  // Document 4 is written twice. The order has to be strictly increasing, so a duplicate is
  // rejected as well.
  EXPECT_DEATH(
      {
        MemorySegment segment;
        auto field = segment.serializer().new_field(kBasic, 0, std::nullopt);
        field->new_term("a", 2, false);
        field->write_doc(4, 0, {});
        field->write_doc(4, 0, {});
      },
      "increasing order");
  // A field can be opened once in a segment, and closing it does not make it available again.
  EXPECT_DEATH(
      {
        MemorySegment segment;
        segment.serializer().new_field(kBasic, 0, std::nullopt)->close();
        (void)segment.serializer().new_field(kBasic, 0, std::nullopt);
      },
      "assertion failed");
}

}  // namespace
}  // namespace kerrix
