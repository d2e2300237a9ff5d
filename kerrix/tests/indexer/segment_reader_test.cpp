/*
 * Writes small segments into temporary indexes, opens them with the segment reader and checks
 * postings, fieldnorms, record options and deletes against values worked out by hand. Most tests
 * share one four-field schema and documents whose terms depend only on the document number, so
 * expected doc ids and frequencies follow by arithmetic. Damage is simulated by laying a meta with
 * other counts over files already written, or by removing or replacing a component file before the
 * reader needs it. One test goes below the index and feeds the inverted index reader postings
 * serialized in memory, together with forged term infos.
 */
#include "kerrix/index/segment_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "kerrix_common/bit_set.h"
#include "log_capture.h"
#include "postings/postings_test_support.h"
#include "segment_test_support.h"

namespace kerrix {
namespace {

using testing::docs_of;
using testing::error_of;
using testing::read_postings;
using testing::TempIndex;
using testing::write_segment;
using testing_support::take_log_records;

// Ids are positions in the schema, so they must follow the order of the add_field calls in
// reader_schema().
constexpr Field kContent{0};
constexpr Field kFreq{1};
constexpr Field kStoredN{2};
constexpr Field kUnused{3};

// The fields differ in what they lack: freq has neither fieldnorms nor positions, stored_n is not
// indexed at all, and unused is indexed but never filled by numbered_documents().
Schema reader_schema() {
  SchemaBuilder builder;
  builder.add_field({"content", FieldType::text({.indexing = TextFieldIndexing{
                                                     .record = IndexRecordOption::WithFreqsAndPositions},
                                                 .stored = true})});
  builder.add_field({"freq", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs,
                                                                            .fieldnorms = false}})});
  builder.add_field({"stored_n", FieldType::u64({.stored = true})});
  builder.add_field({"unused", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs}})});
  return std::move(builder).build();
}

// Document i: content "all d<i>" and freq "f<i mod 3>" twice.
std::vector<OwnedDocument> numbered_documents(size_t count) {
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < count; ++i) {
    OwnedDocument document;
    document.add_text(kContent, fmt::format("all d{}", i));
    // Document 4 gets "f1 f1", since 4 % 3 is 1. The repeated token gives a term frequency of 2,
    // which can be told apart from the 1 reported when frequencies are not read.
    document.add_text(kFreq, fmt::format("f{0} f{0}", i % 3));
    documents.push_back(document);
  }
  return documents;
}

// The segment's meta with other counts, as a damaged meta.json could give them.
Segment with_meta(const Segment& segment, uint32_t max_doc, std::optional<DeleteMeta> deletes = std::nullopt) {
  // The id is kept, so the returned segment resolves to the files already on disk and only the
  // counts around them change.
  return segment.index().segment(
      segment.index().inventory().track_stored(InnerSegmentMeta{segment.id(), max_doc, deletes}));
}

// The set bits are the documents still alive, not the deleted ones. The segment passed in must
// already carry its DeleteMeta, and the file must be terminated before a reader opens it.
void write_deletes(const Segment& segment, const kerrix_common::BitSet& alive) {
  WritePtr out = segment.open_write(SegmentComponent::Delete);
  alive.serialize(out);
  out.terminate();
}

TEST(SegmentReaderTest, OpensTheWrittenSegment) {
  TempIndex temp(reader_schema());
  const auto written = write_segment(temp.index, numbered_documents(5));
  const SegmentReader reader = SegmentReader::open(written.segment);
  EXPECT_EQ(reader.max_doc(), 5u);
  EXPECT_EQ(reader.num_docs(), 5u);
  // A null bitset stands for "every document below max_doc is alive".
  EXPECT_EQ(reader.alive_bitset(), nullptr);
  EXPECT_EQ(reader.delete_opstamp(), std::nullopt);
  EXPECT_EQ(reader.segment_id(), written.segment.id());
  EXPECT_EQ(docs_of(read_postings(reader, Term::from_field_text(kContent, "all"))),
            (std::vector<DocId>{0, 1, 2, 3, 4}));
  // Pointer equality: the second call must return the reader kept from the first.
  EXPECT_EQ(reader.inverted_index(kContent), reader.inverted_index(kContent));
  // Document 5 is one past the last. Even with no bitset to consult, a doc id outside the segment
  // is not alive.
  EXPECT_FALSE(reader.is_alive(5));
}

TEST(SegmentReaderTest, EmptyReaders) {
  TempIndex temp(reader_schema());
  const SegmentReader reader = SegmentReader::open(write_segment(temp.index, numbered_documents(2)).segment);
  (void)take_log_records();
  // Two rounds show that the fallback for an unindexed field is not remembered: the warning comes
  // again on the second call. The log is drained before the loop so that earlier records do not
  // mix in.
  for (int call = 0; call < 2; ++call) {
    const auto stored_only = reader.inverted_index(kStoredN);
    EXPECT_EQ(stored_only->record_option(), IndexRecordOption::Basic);
    EXPECT_EQ(stored_only->terms().num_terms(), 0u);
    EXPECT_EQ(take_log_records(),
              (std::vector<std::string>{"WARN kerrix::index::segment_reader: Field \"stored_n\" does not seem indexed."}));
  }
  // This field is indexed, so its record option comes from the schema instead of falling back to
  // Basic, although no document gave it any postings.
  const auto unused = reader.inverted_index(kUnused);
  EXPECT_EQ(unused->record_option(), IndexRecordOption::WithFreqs);
  EXPECT_EQ(unused->total_num_tokens(), 0u);
  EXPECT_EQ(unused->doc_freq(Term::from_field_text(kUnused, "x")), 0u);
  // In contrast to a field with postings, an empty reader is built anew on each call. The first
  // one is still held here, so the two addresses cannot coincide by reuse.
  EXPECT_NE(reader.inverted_index(kUnused), unused);
  // The schema turns fieldnorms off for freq, and asking for them is an error rather than a
  // default value.
  const KerrixError error = error_of([&] { (void)reader.get_fieldnorms_reader(kFreq); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*error.text(),
            "Field norm not found for field \"freq\". Was the field set to record norm during indexing?");
}

TEST(SegmentReaderTest, RecordOptionsAndSkipLengths) {
  TempIndex temp(reader_schema());
  // 382 is 3 * 127 + 1: f0 takes documents 0, 3, ..., 381, which makes 128, while f1 ends at 379
  // and f2 at 380 with 127 each. The one extra document puts f0 and f1 on different sides of a
  // full block.
  const SegmentReader reader = SegmentReader::open(write_segment(temp.index, numbered_documents(382)).segment);
  const auto freq = reader.inverted_index(kFreq);
  // f0 is in 128 documents, f1 and f2 in 127; d<i> in one each.
  for (const auto& [text, doc_freq] : {std::pair{"f0", 128u}, {"f1", 127u}}) {
    const TermInfo info = *freq->get_term_info(Term::from_field_text(kFreq, text));
    EXPECT_EQ(info.doc_freq, doc_freq);
    // A posting list shorter than one compression block has no skip data, and its skip reader then
    // reports TERMINATED as the last document of the block.
    const bool has_skip = doc_freq >= COMPRESSION_BLOCK_SIZE;
    const BlockSegmentPostings block = freq->read_block_postings_from_terminfo(info, IndexRecordOption::WithFreqs);
    EXPECT_EQ(block.skip_reader().last_doc_in_block() != TERMINATED, has_skip) << text;
  }
  const auto content = reader.inverted_index(kContent);
  const TermInfo single = *content->get_term_info(Term::from_field_text(kContent, "d7"));
  EXPECT_EQ(content->read_block_postings_from_terminfo(single, IndexRecordOption::Basic).skip_reader().last_doc_in_block(),
            TERMINATED);
  // Positions asked of a freq field: none; frequencies still read.
  SegmentPostings postings =
      freq->read_postings_from_terminfo(*freq->get_term_info(Term::from_field_text(kFreq, "f1")),
                                        IndexRecordOption::WithFreqsAndPositions);
  std::vector<uint32_t> positions;
  postings.positions(positions);
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(postings.term_freq(), 2u);
  // The request for positions is lowered to what the field recorded, so the frequencies are still
  // decoded.
  EXPECT_EQ(postings.block_postings().freq_reading_option(), FreqReadingOption::ReadFreq);
  // Asking for less than was recorded also works: f1 occurs twice per document, but under Basic
  // the frequencies are not read and each counts as 1.
  const auto basic = freq->read_postings_from_terminfo(*freq->get_term_info(Term::from_field_text(kFreq, "f1")),
                                                       IndexRecordOption::Basic);
  EXPECT_EQ(basic.term_freq(), 1u);
}

// A term serialized without frequencies is read through a reader that claims WithFreqs. Its skip
// data is too short to describe frequencies, so the reader falls back to NoFreq instead of
// failing.
TEST(InvertedIndexReaderTest, ShortSkipDataReadsAsBasic) {
  testing::MemorySegment memory;
  {
    auto field = memory.serializer().new_field(Field{1}, 0, std::nullopt);
    field->new_term("t", 256, /*record_term_freq=*/false);
    // The frequency 3 is dropped because the term was opened with record_term_freq=false, which is
    // why freqs()[5] is expected to be 1 below.
    for (DocId doc = 0; doc < 256; ++doc) field->write_doc(doc, 3, {});
    field->close_term();
    field->close();
  }
  memory.close();
  const auto section = memory.idx_section(Field{1});
  // The reader is given the section without its first 8 bytes, and the postings ranges in term
  // infos are offsets into this shortened body.
  const auto body = kerrix_common::FileSlice::from_bytes({section.begin() + 8, section.end()});
  const InvertedIndexReader reader(memory.term_dictionary(Field{1}), body, {}, IndexRecordOption::WithFreqs, 0, 256, {});
  const TermInfo info = *reader.terms().get("t");
  const BlockSegmentPostings block = reader.read_block_postings_from_terminfo(info, IndexRecordOption::WithFreqs);
  EXPECT_EQ(block.freq_reading_option(), FreqReadingOption::NoFreq);
  EXPECT_EQ(block.docs()[5], 5u);
  EXPECT_EQ(block.freqs()[5], 1u);

  // What a damaged dictionary could announce.
  const std::vector<std::pair<TermInfo, KerrixError::Kind>> damaged{
      {{257, info.postings_range, {}}, KerrixError::Kind::DataCorruption},
      {{256, {info.postings_range.start, body.len() + 1}, {}}, KerrixError::Kind::DataCorruption},
      {{256, {info.postings_range.start + 3, info.postings_range.start + 2}, {}}, KerrixError::Kind::DataCorruption},
      {{256, {info.postings_range.start, info.postings_range.start + 3}, {}}, KerrixError::Kind::IoError},
      {{256, {info.postings_range.start, info.postings_range.start}, {}}, KerrixError::Kind::IoError}};
  // In order: a doc_freq of 257 where the reader was built for 256, a range ending one byte past
  // the body, a range ending before it starts, then ranges of three and of zero bytes. The first
  // three contradict known bounds and are DataCorruption. The last two are valid ranges with too
  // little data in them, so decoding runs out of bytes and gives IoError.
  for (const auto& [bad, kind] : damaged) {
    // The init-capture gives the structured binding a plain reference name that the lambda can
    // hold.
    EXPECT_EQ(error_of([&, &bad = bad] {
                (void)reader.read_postings_from_terminfo(bad, IndexRecordOption::WithFreqs);
              }).kind(),
              kind)
        << bad.doc_freq << " " << bad.postings_range.start << ".." << bad.postings_range.end;
  }
  // The same postings, now with a reader that claims positions but has an empty positions slice.
  // The range 0..1 reaches past its end, so the read fails although the postings themselves are
  // sound.
  const InvertedIndexReader positions_reader(memory.term_dictionary(Field{1}), body, {},
                                             IndexRecordOption::WithFreqsAndPositions, 0, 256, {});
  EXPECT_EQ(error_of([&] {
              (void)positions_reader.read_postings_from_terminfo({256, info.postings_range, {0, 1}},
                                                                 IndexRecordOption::WithFreqsAndPositions);
            }).kind(),
            KerrixError::Kind::DataCorruption);
}

TEST(SegmentReaderTest, MissingPositionsFile) {
  TempIndex temp(reader_schema());
  const auto written = write_segment(temp.index, numbered_documents(3));
  // The file goes before the reader is opened, yet open() succeeds: the gap surfaces only when a
  // field that recorded positions is asked for.
  std::filesystem::remove(temp.dir.path() / written.segment.meta().relative_path(SegmentComponent::Positions));
  const SegmentReader reader = SegmentReader::open(written.segment);
  const KerrixError error = error_of([&] { (void)reader.inverted_index(kContent); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::DataCorruption);
  EXPECT_EQ(error.data_corruption_payload()->filepath, std::nullopt);
  EXPECT_EQ(error.data_corruption_payload()->comment,
            "Failed to open field \"content\"'s positions in the composite file. Has the schema been modified?");
}

TEST(SegmentReaderTest, Deletes) {
  TempIndex temp(reader_schema());
  const auto written = write_segment(temp.index, numbered_documents(10));
  // No deleted document: no deletes file is read.
  const SegmentReader none = SegmentReader::open(with_meta(written.segment, 10, DeleteMeta{0, 7}));
  EXPECT_EQ(none.alive_bitset(), nullptr);
  EXPECT_EQ(none.num_docs(), 10u);
  // The opstamp is taken from the meta, so it is reported even though there is no bitset.
  EXPECT_EQ(none.delete_opstamp(), std::optional<Opstamp>(7));

  // The count of 3 has to agree with the three bits cleared below, and the bitset has to be on
  // disk before open() is called.
  const Segment deleted = with_meta(written.segment, 10, DeleteMeta{3, 9});
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(10);
  for (uint32_t doc : {1u, 2u, 3u}) alive.remove(doc);
  write_deletes(deleted, alive);
  const SegmentReader own = SegmentReader::open(deleted);
  EXPECT_EQ(own.num_docs(), 7u);
  EXPECT_FALSE(own.is_alive(2));
  // Document 3 is missing from both sets. The reader keeps the intersection, so 1, 2, 3 and 4 are
  // gone and 6 of 10 remain; adding up 3 and 2 deletes would wrongly give 5.
  kerrix_common::BitSet custom = kerrix_common::BitSet::new_full(10);
  for (uint32_t doc : {3u, 4u}) custom.remove(doc);
  const SegmentReader both = SegmentReader::open_with_custom_alive_set(deleted, AliveBitSet::from_bitset(custom));
  EXPECT_EQ(both.num_docs(), 6u);
  for (DocId doc = 0; doc < 10; ++doc) EXPECT_EQ(both.is_alive(doc), doc == 0 || doc >= 5) << doc;
}

TEST(SegmentReaderTest, DamagedCountsAreErrors) {
  TempIndex temp(reader_schema());
  const auto written = write_segment(temp.index, numbered_documents(10));
  struct DeletesCase {
    std::vector<uint8_t> bytes;
    KerrixError::Kind kind;
  };
  kerrix_common::VecWriter nine;
  // A well-formed bitset over nine documents, one short of max_doc. It parses, so the mismatch is
  // DataCorruption, whereas the inputs of wrong length fail as IoError.
  kerrix_common::BitSet::new_full(9).serialize(nine);
  kerrix_common::VecWriter ten;
  kerrix_common::BitSet::new_full(10).serialize(ten);
  std::vector<uint8_t> truncated = ten.bytes();
  truncated.resize(7);
  std::vector<uint8_t> oversized = ten.bytes();
  oversized.resize(oversized.size() + 8);
  const std::vector<DeletesCase> cases{{truncated, KerrixError::Kind::IoError},
                                       {oversized, KerrixError::Kind::IoError},
                                       {nine.bytes(), KerrixError::Kind::DataCorruption},
                                       {{1, 2}, KerrixError::Kind::IoError}};
  Opstamp opstamp = 20;
  for (const DeletesCase& deletes : cases) {
    // Each case gets an opstamp of its own, 21 to 24, which also labels the case in a failure
    // message.
    const Segment segment = with_meta(written.segment, 10, DeleteMeta{1, ++opstamp});
    WritePtr out = segment.open_write(SegmentComponent::Delete);
    // Raw bytes are written instead of going through write_deletes(), since BitSet::serialize
    // could not produce these inputs.
    out.write_all(deletes.bytes);
    out.terminate();
    EXPECT_EQ(error_of([&] { (void)SegmentReader::open(segment); }).kind(), deletes.kind) << opstamp;
  }
  // Ten documents' norms and postings under a meta claiming six or eleven.
  const SegmentReader fewer = SegmentReader::open(with_meta(written.segment, 6));
  EXPECT_EQ(error_of([&] { (void)fewer.get_fieldnorms_reader(kContent); }).kind(), KerrixError::Kind::DataCorruption);
  // "all" is in ten documents, more than the six the meta admits. The error names the terms file,
  // where that doc_freq was found.
  const KerrixError doc_freq = error_of([&] { (void)fewer.inverted_index(kContent)->get_term_info(Term::from_field_text(kContent, "all")); });
  EXPECT_EQ(doc_freq.kind(), KerrixError::Kind::DataCorruption);
  EXPECT_EQ(doc_freq.data_corruption_payload()->filepath, written.segment.meta().relative_path(SegmentComponent::Terms));
  // Ten norms are too few for eleven documents just as they were too many for six: the lengths
  // must match exactly.
  const SegmentReader more = SegmentReader::open(with_meta(written.segment, 11));
  EXPECT_EQ(error_of([&] { (void)more.get_fieldnorms_reader(kContent); }).kind(), KerrixError::Kind::DataCorruption);
}

TEST(SegmentReaderTest, ConcurrentFieldReaders) {
  TempIndex temp(reader_schema());
  const SegmentReader reader = SegmentReader::open(write_segment(temp.index, numbered_documents(50)).segment);
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed.
  std::vector<std::vector<DocId>> seen(8);
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Thread 0 starts with content, thread 1 with freq, and each alternates from there. Both
        // fields are thus first requested by several threads at about the same time.
        const Field field = (round + t) % 2 == 0 ? kContent : kFreq;
        const auto terms = reader.inverted_index(field);
        if (field == kContent) seen[t] = docs_of(read_postings(reader, Term::from_field_text(kContent, "d7")));
        EXPECT_GT(terms->terms().num_terms(), 0u);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& docs : seen) EXPECT_EQ(docs, (std::vector<DocId>{7}));
  // After the concurrent first requests, one shared reader per field has to remain.
  EXPECT_EQ(reader.inverted_index(kContent), reader.inverted_index(kContent));
}

}  // namespace
}  // namespace kerrix
