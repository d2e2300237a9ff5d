/*
 * Round-trip and damage tests for posting lists: random documents are written as one term, the
 * stored bytes are cut out of the segment, and the readers must give back what went in.
 * WrittenTerm does the writing and hands out the bytes, and open_postings turns them into a cursor
 * for a chosen pair of field and requested options. A term is stored as blocks of 128 documents,
 * each described by a skip entry, with the remainder in a tail, so most sizes and expected counts
 * follow from division by 128. Later tests build skip entries and blocks by hand, or cut and flip
 * stored bytes, to pin the layout and the handling of damage.
 */
#include "kerrix/postings/segment_postings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix_common/io_error.h"
#include "postings_test_support.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using testing::MemorySegment;

// Used both as the option a field is written with and as the option a reader asks for, which gives
// nine combinations in the round-trip test.
constexpr std::array kOptions{IndexRecordOption::Basic, IndexRecordOption::WithFreqs,
                              IndexRecordOption::WithFreqsAndPositions};

struct PostingDoc {
  DocId doc = 0;
  uint32_t tf = 1;
  std::vector<uint32_t> positions;  // increasing, tf of them
};

// Random documents with gaps, frequencies and positions.
std::vector<PostingDoc> random_docs(size_t count, std::mt19937& random) {
  // Documents come out strictly increasing because every gap is at least 1. The lower_bound
  // comparisons in the seek tests rely on that order.
  std::vector<PostingDoc> docs;
  std::uniform_int_distribution<uint32_t> gap(1, 6);
  std::uniform_int_distribution<uint32_t> small_tf(1, 4);
  std::uniform_int_distribution<uint32_t> position_gap(0, 9);
  DocId doc = random() % 3;
  for (size_t i = 0; i < count; ++i) {
    // About one document in fifty has frequency 300. That is too large for the one-byte maximum
    // frequency of a skip entry, and its 300 position deltas cannot fit in one block of 128.
    PostingDoc posting{doc, random() % 50 == 0 ? 300 : small_tf(random), {}};
    uint32_t position = 0;
    for (uint32_t k = 0; k < posting.tf; ++k) {
      // The extra 1 after the first position keeps positions strictly increasing even when the
      // drawn gap is 0. Gaps 0 and 3 give positions 0 and 4.
      position += position_gap(random) + (k ? 1 : 0);
      posting.positions.push_back(position);
    }
    docs.push_back(std::move(posting));
    // Ordinary gaps of 1 to 6 fit in 3 bits, while a jump of 5000 needs 13, so blocks of one term
    // differ in their packed width.
    doc += random() % 100 == 0 ? 5000 : gap(random);
  }
  return docs;
}

Field field_of(IndexRecordOption option) {
  // The enum value doubles as the field number, so this holds only while the schema declares its
  // fields in the order of the enum.
  return Field{static_cast<uint32_t>(option)};  // the fields of record_option_schema
}

// One term "t" in the field of `option`, written with frequencies unless `doc_ids_only`.
struct WrittenTerm {
  MemorySegment segment;
  Field field;
  TermInfo info;
  std::optional<FieldNormReader> norms;

  WrittenTerm(const std::vector<PostingDoc>& docs, IndexRecordOption option, bool doc_ids_only = false,
              std::optional<FieldNormReader> fieldnorms = std::nullopt, uint64_t total_tokens = 0)
      : field(field_of(option)), norms(fieldnorms) {
    // The norms and the token total are given before any term is written. Without them the field
    // is written with no norms and a total of 0.
    auto serializer = segment.serializer().new_field(field, total_tokens, fieldnorms);
    // The document count is announced up front, so it must equal the number of write_doc calls
    // that follow.
    serializer->new_term("t", static_cast<uint32_t>(docs.size()), !doc_ids_only);
    std::vector<uint32_t> deltas;
    for (const PostingDoc& d : docs) {
      deltas.clear();
      if (option == IndexRecordOption::WithFreqsAndPositions && !doc_ids_only) {
        // Positions are passed as differences, the first one as it stands: 0, 4 becomes 0, 4 and a
        // lone 7 stays 7. Deltas start afresh with each document.
        for (size_t i = 0; i < d.positions.size(); ++i) deltas.push_back(d.positions[i] - (i ? d.positions[i - 1] : 0));
      }
      // A term written without frequencies passes 0 as the frequency and leaves the deltas empty,
      // whatever the option of its field.
      serializer->write_doc(d.doc, doc_ids_only ? 0 : d.tf, deltas);
    }
    // The field is closed before the segment, and the term is looked up only after both, since the
    // dictionary is read back from the finished segment.
    serializer->close();
    segment.close();
    info = segment.term_dictionary(field).get("t").value();
  }

  [[nodiscard]] std::vector<uint8_t> idx_bytes() const {
    const auto section = segment.idx_section(field);
    // The postings range counts from 8 bytes into the field's section, hence the shift at both
    // ends. The positions range below counts from the very start of its section.
    return {section.begin() + 8 + static_cast<std::ptrdiff_t>(info.postings_range.start),
            section.begin() + 8 + static_cast<std::ptrdiff_t>(info.postings_range.end)};
  }
  [[nodiscard]] std::vector<uint8_t> pos_bytes() const {
    const auto section = segment.pos_section(field);
    return {section.begin() + static_cast<std::ptrdiff_t>(info.positions_range.start),
            section.begin() + static_cast<std::ptrdiff_t>(info.positions_range.end)};
  }
};

SegmentPostings open_postings(uint32_t doc_freq, const std::vector<uint8_t>& idx, const std::vector<uint8_t>& pos,
                              IndexRecordOption field_option, IndexRecordOption requested) {
  BlockSegmentPostings block = BlockSegmentPostings::open(doc_freq, FileSlice::from_bytes(idx), field_option, requested);
  std::optional<PositionReader> positions;
  // A position reader exists only when the field stores positions and the caller asks for them. In
  // every other case the pos bytes are ignored and the cursor gets no reader.
  if (field_option == IndexRecordOption::WithFreqsAndPositions &&
      requested == IndexRecordOption::WithFreqsAndPositions) {
    positions = PositionReader::open(FileSlice::from_bytes(pos));
  }
  return SegmentPostings(std::move(block), std::move(positions));
}

SegmentPostings open_postings(const WrittenTerm& term, IndexRecordOption field_option, IndexRecordOption requested) {
  return open_postings(term.info.doc_freq, term.idx_bytes(), term.pos_bytes(), field_option, requested);
}

TEST(SegmentPostingsTest, RoundTripForEverySizeAndOption) {
  std::mt19937 random(11);
  // The sizes sit around the block length: 127 is a tail alone, 128 one full block with no tail,
  // 129 a block and a tail of one, 300 two blocks and a tail of 44.
  for (size_t doc_freq : {1u, 127u, 128u, 129u, 255u, 256u, 300u, 10'000u, 100'000u}) {
    const std::vector<PostingDoc> docs = random_docs(doc_freq, random);
    for (IndexRecordOption field_option : kOptions) {
      const WrittenTerm term(docs, field_option);
      for (IndexRecordOption requested : kOptions) {
        SegmentPostings postings = open_postings(term, field_option, requested);
        // Frequencies need both sides: a field that stores them and a request that wants them. If
        // either is missing, term_freq must report 1 for each document rather than fail.
        const bool reads_freqs = field_option != IndexRecordOption::Basic && requested != IndexRecordOption::Basic;
        const bool reads_positions = field_option == IndexRecordOption::WithFreqsAndPositions &&
                                     requested == IndexRecordOption::WithFreqsAndPositions;
        EXPECT_EQ(postings.size_hint(), doc_freq);
        std::vector<uint32_t> positions;
        for (const PostingDoc& expected : docs) {
          ASSERT_EQ(postings.doc(), expected.doc) << doc_freq << " " << int(field_option) << int(requested);
          ASSERT_EQ(postings.term_freq(), reads_freqs ? expected.tf : 1u) << expected.doc;
          postings.positions(positions);
          // The vector is reused from document to document, so this also checks that positions
          // replaces the old contents, and empties it when no positions are read.
          ASSERT_EQ(positions, reads_positions ? expected.positions : std::vector<uint32_t>{}) << expected.doc;
          postings.advance();
        }
        EXPECT_EQ(postings.doc(), TERMINATED);
        // Advancing past the end must stay on TERMINATED, and reaching the end normally must not
        // count as corruption.
        EXPECT_EQ(postings.advance(), TERMINATED);
        EXPECT_FALSE(postings.corrupted());
      }
    }
  }
}

TEST(SegmentPostingsTest, FreqReadingOptions) {
  std::mt19937 random(3);
  const std::vector<PostingDoc> docs = random_docs(300, random);
  // Each case is field option, requested option, expected mode. A field without frequencies gives
  // NoFreq even when more is requested, while SkipFreq means they are stored but unwanted, so the
  // reader has to step over them.
  const std::vector<std::tuple<IndexRecordOption, IndexRecordOption, FreqReadingOption>> cases{
      {IndexRecordOption::Basic, IndexRecordOption::WithFreqsAndPositions, FreqReadingOption::NoFreq},
      {IndexRecordOption::WithFreqs, IndexRecordOption::Basic, FreqReadingOption::SkipFreq},
      {IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs, FreqReadingOption::ReadFreq},
      {IndexRecordOption::WithFreqsAndPositions, IndexRecordOption::WithFreqs, FreqReadingOption::ReadFreq},
  };
  for (const auto& [field_option, requested, expected] : cases) {
    const WrittenTerm term(docs, field_option);
    EXPECT_EQ(open_postings(term, field_option, requested).block_postings().freq_reading_option(), expected);
  }
}

TEST(SegmentPostingsTest, DocIdOnlyTermOfAFrequencyField) {
  std::mt19937 random(5);
  // 256 documents make exactly two full blocks and no tail, so the whole term is described by its
  // two skip entries.
  const std::vector<PostingDoc> docs = random_docs(256, random);
  for (IndexRecordOption option : {IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions}) {
    const WrittenTerm term(docs, option, /*doc_ids_only=*/true);
    // The high bit 0x80 marks the last byte of the variable-length number and the low bits hold
    // 10. Entries with frequencies take 8 bytes each, so two of them would have given 16.
    EXPECT_EQ(term.idx_bytes()[0], 0x8A);  // skip length 10: two 5-byte entries
    SegmentPostings postings = open_postings(term, option, IndexRecordOption::WithFreqs);
    // The reader is told the option of the field, not how this term was written, so it has to find
    // out from the bytes that there are no frequencies.
    EXPECT_EQ(postings.block_postings().freq_reading_option(), FreqReadingOption::NoFreq);
    for (const PostingDoc& expected : docs) {
      ASSERT_EQ(postings.doc(), expected.doc);
      ASSERT_EQ(postings.term_freq(), 1u);
      postings.advance();
    }
    EXPECT_EQ(postings.doc(), TERMINATED);
  }
  // Fewer than 128 documents: no skip data, a tail without frequencies.
  const WrittenTerm small(random_docs(5, random), IndexRecordOption::WithFreqs, true);
  SegmentPostings postings = open_postings(small, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  // Counting walks the tail to its end, so a tail wrongly read as holding frequencies would show
  // up as a wrong count or as corruption.
  EXPECT_EQ(postings.count_including_deleted(), 5u);
  EXPECT_FALSE(postings.corrupted());
}

TEST(SegmentPostingsTest, SeekAgreesWithLowerBound) {
  std::mt19937 random(17);
  const std::vector<PostingDoc> docs = random_docs(10'000, random);
  std::vector<DocId> doc_ids;
  for (const PostingDoc& d : docs) doc_ids.push_back(d.doc);
  const WrittenTerm term(docs, IndexRecordOption::WithFreqs);
  for (int round = 0; round < 5; ++round) {
    SegmentPostings postings = open_postings(term, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
    std::vector<DocId> targets(2'000);
    // The upper limit lies 10 past the last document, so some targets can fall beyond the end and
    // must give TERMINATED.
    std::uniform_int_distribution<DocId> target(0, doc_ids.back() + 10);
    for (DocId& t : targets) t = target(random);
    // Seeking only moves forward, so the targets are sorted. Equal targets may follow each other,
    // and the second must leave the cursor where it is.
    std::sort(targets.begin(), targets.end());
    for (DocId t : targets) {
      const auto expected = std::lower_bound(doc_ids.begin(), doc_ids.end(), t);
      const DocId want = expected == doc_ids.end() ? TERMINATED : *expected;
      ASSERT_EQ(postings.seek(t), want) << t;
      if (want != TERMINATED) ASSERT_EQ(postings.term_freq(), docs[expected - doc_ids.begin()].tf);
      // A target below the current document does not move it.
      ASSERT_EQ(postings.seek(t / 2), want);
    }
    EXPECT_EQ(postings.seek(TERMINATED), TERMINATED);
    EXPECT_EQ(postings.advance(), TERMINATED);
  }
}

// Frequencies are unpacked only when asked for: blocks passed by seeks that never ask, then
// a question, must give the frequencies and positions of the block the cursor stands on.
TEST(SegmentPostingsTest, FrequenciesAskedAfterSeeksThatDidNotAsk) {
  std::mt19937 random(19);
  const std::vector<PostingDoc> docs = random_docs(3'000, random);
  std::vector<DocId> doc_ids;
  for (const PostingDoc& d : docs) doc_ids.push_back(d.doc);
  for (IndexRecordOption option : {IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqsAndPositions}) {
    const WrittenTerm term(docs, option);
    for (int round = 0; round < 20; ++round) {
      SegmentPostings postings = open_postings(term, option, option);
      std::vector<uint32_t> positions;
      // The first ten rounds take steps of up to 400, which often land in the same or the next
      // block. The others take steps of up to 40,000, which can pass several blocks in one seek.
      std::uniform_int_distribution<DocId> step(1, round < 10 ? 400 : 40'000);
      for (DocId target = step(random); postings.doc() != TERMINATED; target += step(random)) {
        const DocId doc = postings.seek(target);
        const auto expected = std::lower_bound(doc_ids.begin(), doc_ids.end(), target);
        ASSERT_EQ(doc, expected == doc_ids.end() ? TERMINATED : *expected) << target;
        // Three seeks out of four ask for nothing, so frequencies left over from an earlier block
        // would be noticed at the next question.
        if (doc == TERMINATED || random() % 4 != 0) continue;
        const PostingDoc& want = docs[static_cast<size_t>(expected - doc_ids.begin())];
        ASSERT_EQ(postings.term_freq(), want.tf) << doc;
        if (option != IndexRecordOption::WithFreqsAndPositions) continue;
        // Where a document's positions begin depends on the frequencies before it, so a stale or
        // missing block of frequencies would also give the wrong positions here.
        postings.positions(positions);
        ASSERT_EQ(positions, want.positions) << doc;
      }
      EXPECT_FALSE(postings.corrupted());
    }
  }
}

TEST(SegmentPostingsTest, SeekingIntoTheTailDecodesOnlyTheTail) {
  std::mt19937 random(23);
  const std::vector<PostingDoc> docs = random_docs(300, random);
  const WrittenTerm term(docs, IndexRecordOption::WithFreqs);
  SegmentPostings postings = open_postings(term, IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  const uint64_t decoded_at_open = postings.block_postings().num_decoded_blocks();
  EXPECT_EQ(decoded_at_open, 1u);  // the first block
  // Index 280 lies in the tail, which covers 256 to 299. The middle block, 128 to 255, is passed
  // by its skip entry alone, so the decode count rises by one and not by two.
  EXPECT_EQ(postings.seek(docs[280].doc), docs[280].doc);
  EXPECT_EQ(postings.block_postings().num_decoded_blocks(), decoded_at_open + 1);
  EXPECT_TRUE(std::holds_alternative<VIntBlockInfo>(postings.block_postings().skip_reader().block_info()));
  // 300 documents less two blocks of 128 leave 44.
  EXPECT_EQ(std::get<VIntBlockInfo>(postings.block_postings().skip_reader().block_info()).num_docs, 44u);
}

TEST(SegmentPostingsTest, BlockMaxScoreBoundsEveryBlockUnderAnyAverage) {
  std::mt19937 random(29);
  for (int round = 0; round < 4; ++round) {
    const std::vector<PostingDoc> docs = random_docs(1'000, random);
    // One norm id for each document id up to the last posting, including ids the term does not
    // contain, because norms are looked up by document id.
    std::vector<uint8_t> ids(docs.back().doc + 1);
    uint64_t total = 0;
    for (uint8_t& id : ids) {
      id = static_cast<uint8_t>(random() % 120);
      // The total is summed from the decoded norms, so the average given to the writer agrees with
      // the norms the scores are computed from.
      total += id_to_fieldnorm(id);
    }
    const FieldNormReader norms = FieldNormReader::open(FileSlice::from_bytes(ids));
    const WrittenTerm term(docs, IndexRecordOption::WithFreqs, false, norms, total);
    const float segment_average = static_cast<float>(total) / static_cast<float>(ids.size());
    // The searcher's average is the collection's: below or far above the segment's own.
    for (const float factor : {1.0f, 0.2f, 3.0f, 100.0f}) {
      // The block's stored pair of norm and frequency was chosen when the term was written, but
      // which document scores best shifts with the average. The bound therefore has to hold for
      // averages other than the segment's own.
      const Bm25Weight weight = Bm25Weight::for_one_term(docs.size(), ids.size(), segment_average * factor);
      BlockSegmentPostings block = BlockSegmentPostings::open(
          term.info.doc_freq, FileSlice::from_bytes(term.idx_bytes()), IndexRecordOption::WithFreqs,
          IndexRecordOption::WithFreqs);
      // A first slot of TERMINATED means there are no more blocks. The guard ends the loop if
      // advance fails to get there; 1,000 documents need only 8 blocks.
      for (int guard = 0; block.docs()[0] != TERMINATED && guard < 100; ++guard) {
        float best = 0.0f;
        // A tail fills only part of the block, and the slots after its last document read
        // TERMINATED, so the scan stops there.
        for (size_t i = 0; i < COMPRESSION_BLOCK_SIZE && block.docs()[i] != TERMINATED; ++i) {
          best = std::max(best, weight.score(norms.fieldnorm_id(block.docs()[i]), block.freqs()[i]));
        }
        // Only an upper bound is required: a value that is too high costs speed, while one that is
        // too low would let a search skip a block holding a better document.
        EXPECT_GE(block.block_max_score(norms, weight), best) << "average x" << factor;
        block.advance();
      }
    }
  }
}

TEST(SegmentPostingsTest, BlockMaxScoreOfTheTail) {
  std::mt19937 random(31);
  const std::vector<PostingDoc> docs = random_docs(200, random);
  // Every document has the same norm, so the best score in the tail comes from its highest
  // frequency.
  const FieldNormReader norms = FieldNormReader::constant(docs.back().doc + 1, 10);
  const WrittenTerm term(docs, IndexRecordOption::WithFreqs);
  const Bm25Weight weight = Bm25Weight::for_one_term(200, 10'000, 10.0f);
  BlockSegmentPostings block = BlockSegmentPostings::open(200, FileSlice::from_bytes(term.idx_bytes()),
                                                          IndexRecordOption::WithFreqs, IndexRecordOption::WithFreqs);
  // Index 150 is past the first 128 documents, so the skip reader moves to the tail while its 72
  // documents stay packed.
  block.shallow_seek(docs[150].doc);  // to the tail, not decoded
  // The tail has no skip entry to take a maximum from, so until it is decoded the only bound
  // available is the highest score the weight can give.
  EXPECT_EQ(block.block_max_score(norms, weight), weight.max_score());
  block.load_block();
  float best = 0.0f;
  for (size_t i = 128; i < docs.size(); ++i) best = std::max(best, weight.score(norms.fieldnorm_id(docs[i].doc), docs[i].tf));
  // Once loaded, the tail is scored document by document, so the result is the exact best and no
  // longer just a bound.
  EXPECT_EQ(block.block_max_score(norms, weight), best);
  EXPECT_EQ(block.block_max_score(norms, weight), best);  // cached
}

TEST(SegmentPostingsTest, PositionsWithOffset) {
  const WrittenTerm term({{3, 2, {0, 4}}, {9, 1, {7}}}, IndexRecordOption::WithFreqsAndPositions);
  SegmentPostings postings = open_postings(term, IndexRecordOption::WithFreqsAndPositions,
                                           IndexRecordOption::WithFreqsAndPositions);
  std::vector<uint32_t> positions;
  postings.positions_with_offset(10, positions);
  EXPECT_EQ(positions, (std::vector<uint32_t>{10, 14}));
  // Reading the same document again must start from its first delta, and the earlier offset of 10
  // must not linger: 0, 4 and not 10, 14.
  postings.positions_with_offset(0, positions);  // read again
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 4}));
  postings.advance();
  // The second document's deltas start from 0 again, so its position is 7 + 1 = 8, independent of
  // the 4 that ended the first document.
  postings.positions_with_offset(1, positions);
  EXPECT_EQ(positions, (std::vector<uint32_t>{8}));
}

TEST(PositionReaderTest, RandomOffsetsForwardAndBackward) {
  std::mt19937 random(37);
  // One document holding every delta: 1,000 deltas make 7 blocks and a tail of 104.
  std::vector<uint32_t> deltas(1'000);
  for (uint32_t& d : deltas) d = random() % 1'000;
  PostingDoc doc{0, static_cast<uint32_t>(deltas.size()), {}};
  uint32_t position = 0;
  // The running sum turns deltas into positions and WrittenTerm subtracts them again, so the
  // stored deltas are exactly the drawn ones. A delta of 0 repeats a position, which is allowed
  // here.
  for (uint32_t d : deltas) doc.positions.push_back(position += d);
  const WrittenTerm term({doc}, IndexRecordOption::WithFreqsAndPositions);
  PositionReader reader = PositionReader::open(FileSlice::from_bytes(term.pos_bytes()));
  for (int round = 0; round < 2'000; ++round) {
    // Offsets are drawn without order, so the one reader must jump back as well as forward. A
    // length of up to 300 lets a read cross several blocks and run into the tail.
    const uint64_t offset = random() % deltas.size();
    const size_t len = std::min<size_t>(random() % 300 + 1, deltas.size() - offset);
    std::vector<uint32_t> out(len);
    reader.read(offset, out);
    ASSERT_TRUE(std::equal(out.begin(), out.end(), deltas.begin() + static_cast<std::ptrdiff_t>(offset)))
        << offset << " " << len;
  }
  // Checked before the read past the end, which sets the flag.
  EXPECT_FALSE(reader.corrupted());
  std::vector<uint32_t> beyond(3);
  // Only one of the three requested deltas exists. The rest are filled with 0 and the reader is
  // flagged, with no exception thrown.
  reader.read(deltas.size() - 1, beyond);
  EXPECT_EQ(beyond, (std::vector<uint32_t>{deltas.back(), 0, 0}));
  EXPECT_TRUE(reader.corrupted());
}

TEST(DocSetTest, DefaultsOverPostings) {
  std::vector<PostingDoc> docs;
  for (DocId d = 0; d < 100; ++d) docs.push_back({3 * d, 1, {}});
  const WrittenTerm term(docs, IndexRecordOption::Basic);
  SegmentPostings postings = open_postings(term, IndexRecordOption::Basic, IndexRecordOption::Basic);
  std::array<DocId, DOC_BUFFER_LEN> buffer;
  EXPECT_EQ(postings.fill_buffer(buffer), 64u);
  // Slot 63 holds document 3 * 63 = 189, and the next call goes on with 3 * 64 = 192. The 100
  // documents split into 64 and 36, then 0 at the end.
  EXPECT_EQ(buffer[63], 189u);
  EXPECT_EQ(postings.fill_buffer(buffer), 36u);
  EXPECT_EQ(buffer[0], 192u);
  EXPECT_EQ(postings.fill_buffer(buffer), 0u);

  SegmentPostings again = open_postings(term, IndexRecordOption::Basic, IndexRecordOption::Basic);
  again.seek(150);
  // Counting starts at the current document and uses up the cursor: 150 is document number 50 of 0
  // to 99, which leaves 50.
  EXPECT_EQ(again.count_including_deleted(), 50u);
  EXPECT_EQ(again.doc(), TERMINATED);

  SegmentPostings counted = open_postings(term, IndexRecordOption::Basic, IndexRecordOption::Basic);
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(300);
  for (DocId d = 0; d < 300; d += 2) alive.remove(d);  // every even doc deleted
  const AliveBitSet odd_alive = AliveBitSet::from_bitset(alive);
  EXPECT_EQ(counted.doc_freq_given_deletes(odd_alive), 50u);  // 3d is odd for odd d
  EXPECT_EQ(counted.doc(), 0u);                                // a copy was counted
  EXPECT_EQ(counted.doc_freq_given_deletes(AliveBitSet::from_bitset(kerrix_common::BitSet::new_empty(300))), 0u);
  // Documents beyond the alive set's capacity count as deleted.
  EXPECT_EQ(counted.doc_freq_given_deletes(AliveBitSet::from_bitset(kerrix_common::BitSet::new_full(150))), 50u);
  // Unlike doc_freq_given_deletes, count moves this cursor itself, so it comes last and leaves it
  // on TERMINATED.
  EXPECT_EQ(counted.count(odd_alive), 50u);
  EXPECT_EQ(counted.doc(), TERMINATED);

  // A cursor over nothing stands on TERMINATED from the start, and no call may move it off.
  SegmentPostings empty = SegmentPostings::empty();
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.size_hint(), 0u);
  EXPECT_EQ(empty.advance(), TERMINATED);
  EXPECT_EQ(empty.seek(5), TERMINATED);
  EXPECT_EQ(empty.fill_buffer(buffer), 0u);
}

std::vector<uint8_t> u32_le(uint32_t v) {
  // Lowest byte first, as skip entries store their numbers: 1000 becomes E8 03 00 00.
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

TEST(SkipReaderTest, EntryLayouts) {
  struct Case {
    IndexRecordOption layout;
    std::vector<uint8_t> entry;
    BitPackedBlockInfo info;
  };
  std::vector<uint8_t> position_entry = u32_le(1000);
  // In 0x4A the bit 0x40 is the strict flag and the rest is the document width, 10. The next byte,
  // 3, is the frequency width.
  for (uint8_t b : {0x4A, 0x03}) position_entry.push_back(b);
  // Only the layout with positions carries the sum of frequencies, four bytes between the widths
  // and the two maximum bytes, for an entry of 12 bytes in all.
  for (uint8_t b : u32_le(777)) position_entry.push_back(b);
  position_entry.push_back(9);
  position_entry.push_back(200);
  std::vector<uint8_t> freq_entry = u32_le(1000);
  for (uint8_t b : {0x0A, 0x05, 7, 255}) freq_entry.push_back(b);
  std::vector<uint8_t> basic_entry = u32_le(1000);
  basic_entry.push_back(0x45);
  const std::vector<Case> cases{
      {IndexRecordOption::Basic, basic_entry, {5, true, 0, 0, 0, 0}},
      {IndexRecordOption::WithFreqs, freq_entry, {10, false, 5, 0, 7, 0xFFFFFFFF}},  // 255: 255 or more
      {IndexRecordOption::WithFreqsAndPositions, position_entry, {10, true, 3, 777, 9, 200}},
  };
  for (const Case& c : cases) {
    // With 200 documents there is one full block, described by the entry, and a tail of 72 that
    // has no entry.
    SkipReader skip = SkipReader::open(kerrix_common::OwnedBytes(c.entry), 200, c.layout);
    EXPECT_EQ(skip.last_doc_in_block(), 1000u);
    const auto& info = std::get<BitPackedBlockInfo>(skip.block_info());
    EXPECT_EQ(std::tie(info.doc_num_bits, info.strict_delta, info.tf_num_bits, info.tf_sum,
                       info.block_max_fieldnorm_id, info.block_max_term_freq),
              std::tie(c.info.doc_num_bits, c.info.strict_delta, c.info.tf_num_bits, c.info.tf_sum,
                       c.info.block_max_fieldnorm_id, c.info.block_max_term_freq))
        << int(c.layout);
    skip.advance();
    EXPECT_EQ(skip.last_doc_in_block(), TERMINATED);
    EXPECT_EQ(skip.last_doc_in_previous_block(), 1000u);
    // A block of 128 values at b bits takes 16 * b bytes, and the frequencies follow the
    // documents. Widths 10 and 3 give 16 * 13 = 208.
    EXPECT_EQ(skip.byte_offset(), 16u * (c.info.doc_num_bits + c.info.tf_num_bits));
    // The sum of frequencies of the passed block is the number of position deltas to skip: 777
    // with positions, 0 in the other layouts.
    EXPECT_EQ(skip.position_offset(), c.info.tf_sum);
    EXPECT_EQ(std::get<VIntBlockInfo>(skip.block_info()).num_docs, 72u);
    skip.advance();
    EXPECT_EQ(std::get<VIntBlockInfo>(skip.block_info()).num_docs, 0u);
    // A second advance leaves the tail too. The fixed offset marks the end, so it can be told
    // apart from a tail that is still to be read.
    EXPECT_EQ(skip.byte_offset(), SkipReader::kPastTheTail);
    // An entry one byte short must be refused on opening, before any of its fields are used.
    EXPECT_THROW((void)SkipReader::open(kerrix_common::OwnedBytes(std::vector<uint8_t>(c.entry.begin(), c.entry.end() - 1)),
                                        200, c.layout),
                 IoError);
  }
}

TEST(SegmentPostingsTest, BlockWithoutTheStrictFlagAddsPlainDeltas) {
  // Docs 5, 6, ..., 132 stored as 5, 1, 1, ...: width 3, flag 0x40 clear.
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> deltas;
  deltas.fill(1);
  deltas[0] = 5;
  // The skip length, 5 with the end bit 0x80. It is followed by the last document, 132, the width
  // byte and then 48 packed bytes, 16 * 3.
  std::vector<uint8_t> bytes{0x85};
  for (uint8_t b : u32_le(132)) bytes.push_back(b);
  bytes.push_back(0x03);
  pack_block(deltas, 3, bytes);
  SegmentPostings postings(BlockSegmentPostings::open(128, FileSlice::from_bytes(bytes), IndexRecordOption::Basic,
                                                      IndexRecordOption::Basic));
  for (DocId d = 5; d <= 132; ++d, postings.advance()) ASSERT_EQ(postings.doc(), d);
  EXPECT_EQ(postings.doc(), TERMINATED);
  EXPECT_FALSE(postings.corrupted());
  // A block whose last doc disagrees with its entry ends the postings and is flagged.
  bytes[1] = 133;
  SegmentPostings damaged(BlockSegmentPostings::open(128, FileSlice::from_bytes(bytes), IndexRecordOption::Basic,
                                                     IndexRecordOption::Basic));
  EXPECT_EQ(damaged.doc(), TERMINATED);
  EXPECT_TRUE(damaged.corrupted());
}

TEST(SegmentPostingsTest, TruncatedSkipLengthIsAnIoError) {
  try {
    (void)BlockSegmentPostings::open(200, FileSlice::from_bytes({0x05}), IndexRecordOption::Basic,
                                     IndexRecordOption::Basic);
    ADD_FAILURE();
  } catch (const IoError& error) {
    EXPECT_EQ(error.message(), "Reach end of buffer while reading VInt");
  }
}

// Reads everything a consumer reads; bounded so that a fault shows as a failure, not a hang.
void read_all(SegmentPostings& postings, uint32_t doc_freq) {
  std::vector<uint32_t> positions;
  uint64_t steps = 0;
  DocId previous = 0;
  bool first = true;
  for (DocId d = postings.doc(); d != TERMINATED; d = postings.advance()) {
    // Equal neighbours are accepted because damaged deltas can be 0, but going backwards is not.
    ASSERT_TRUE(first || d >= previous);
    postings.positions(positions);  // a damaged frequency must not make it allocate or read beyond
    // The largest undamaged term in the corruption test has 1,000 documents of at most 300
    // positions, so one document may not return more than the whole term could hold.
    ASSERT_LE(positions.size(), 1'000u * 300u);
    // A damaged term may yield somewhat more documents than announced, but the walk has to end
    // within two blocks beyond doc_freq.
    ASSERT_LT(++steps, uint64_t{doc_freq} + 2 * COMPRESSION_BLOCK_SIZE);
    previous = d;
    first = false;
  }
}

TEST(SegmentPostingsCorruptionTest, TruncationsAndBitFlipsNeverReadOutside) {
  const auto started = std::chrono::steady_clock::now();
  std::mt19937 random(41);
  for (size_t doc_freq : {1u, 127u, 128u, 300u, 1'000u}) {
    const std::vector<PostingDoc> docs = random_docs(doc_freq, random);
    for (IndexRecordOption option : kOptions) {
      const WrittenTerm term(docs, option);
      const std::vector<uint8_t> idx = term.idx_bytes();
      const std::vector<uint8_t> pos = term.pos_bytes();
      const auto attempt = [&](const std::vector<uint8_t>& idx_bytes, const std::vector<uint8_t>& pos_bytes) {
        try {
          SegmentPostings postings = open_postings(static_cast<uint32_t>(doc_freq), idx_bytes, pos_bytes, option, option);
          // The contents are not compared, since damaged data may still decode to something.
          // Finishing within the limits of read_all or throwing IoError both pass; any other
          // exception escapes and fails the test.
          read_all(postings, static_cast<uint32_t>(doc_freq));
        } catch (const IoError&) {
        }
      };
      for (const bool in_positions : {false, true}) {
        const std::vector<uint8_t>& original = in_positions ? pos : idx;
        // The other options open no position reader, so damaging the position bytes would change
        // nothing.
        if (in_positions && option != IndexRecordOption::WithFreqsAndPositions) continue;
        for (size_t len = 0; len < original.size(); ++len) {
          std::vector<uint8_t> cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(len));
          // Only one of the two streams is damaged at a time, and the other stays whole, so each
          // reader also meets bad input from an intact partner.
          in_positions ? attempt(idx, cut) : attempt(cut, pos);
        }
        for (size_t bit = 0; bit < 8 * original.size(); ++bit) {
          std::vector<uint8_t> flipped = original;
          // Bits are numbered through the whole stream, so every bit is flipped once: bit 13 is
          // mask 0x20 in byte 1.
          flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
          in_positions ? attempt(idx, flipped) : attempt(flipped, pos);
          // A failed ASSERT inside read_all only leaves read_all, so the test has to look for it
          // here, or it would go on through the remaining flips.
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
  // Loops that are slow but do finish would pass the step limits, so the total time is bounded as
  // well.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

}  // namespace
}  // namespace kerrix
