/*
 * Merges small segments written on the spot and checks the result, mostly against a segment
 * freshly written from the same live documents or against hand-computed values. Builders make the
 * schemas, settings, documents and alive sets; merge() opens an IndexMerger, writes through a
 * serializer and returns the new segment; content_of() reads a segment back into plain vectors
 * that can be compared. Other tests look at the merger before it writes: which readers it keeps,
 * the document order it picks and the inputs it refuses. Alive sets run parallel to the segment
 * list, or are left out altogether.
 */
#include "kerrix/indexer/merger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix/schema/stored_document.h"
#include "kerrix/termdict/term_streamer.h"
#include "segment_test_support.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::Posting;
using testing::read_postings;
using testing::TempIndex;
using testing::write_segment;

// These numbers are the positions in which merge_schema() adds its fields, so the two must change
// together.
constexpr Field kBody{0};
constexpr Field kId{1};
constexpr Field kTag{2};

// The three fields differ on purpose: positions and stored text, a number that is indexed, fast
// and stored, and a text with frequencies but neither positions nor stored values.
Schema merge_schema() {
  SchemaBuilder builder;
  builder.add_field({"body", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqsAndPositions},
                                              .stored = true})});
  builder.add_field({"id", FieldType::u64({.indexed = true, .fieldnorms = true, .fast = true, .stored = true})});
  builder.add_field({"tag", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs}})});
  return std::move(builder).build();
}

IndexSettings small_blocks() {
  IndexSettings settings;
  // Blocks this small make a handful of documents fill several store blocks, so merges cross block
  // borders.
  settings.docstore_blocksize = 64;
  settings.docstore_compress_dedicated_thread = false;
  return settings;
}

OwnedDocument document(uint64_t id, std::string_view body, std::string_view tag) {
  OwnedDocument doc;
  doc.add_text(kBody, body);
  doc.add(kId, OwnedValue::u64(id));
  doc.add_text(kTag, tag);
  return doc;
}

// Ids count up from first_id. A body has 0 to 8 words, so empty bodies occur, and tags come from
// the first three words only, which makes them repeat across segments.
std::vector<OwnedDocument> random_documents(std::mt19937& rng, uint64_t first_id, size_t count) {
  static constexpr std::array<std::string_view, 6> kWords{"alpha", "beta", "gamma", "delta", "eps", "zeta"};
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < count; ++i) {
    std::string body;
    // The word count is drawn once, in the loop's initializer; each pass then draws one word.
    for (size_t w = rng() % 9; w > 0; --w) body += std::string(kWords[rng() % kWords.size()]) + " ";
    documents.push_back(document(first_id + i, body, kWords[rng() % 3]));
  }
  return documents;
}

// Gives the same segment id, and so the same files, another document count or delete count.
// Nothing is written to disk, which lets a test claim huge or fully deleted segments at no cost.
Segment with_meta(const Segment& segment, uint32_t max_doc, std::optional<DeleteMeta> deletes = std::nullopt) {
  return segment.index().segment(
      segment.index().inventory().track_stored(InnerSegmentMeta{segment.id(), max_doc, deletes}));
}

// Starts with all documents alive and clears the listed ones, which must be below max_doc. For
// example max_doc 6 with {1, 3} leaves 0, 2, 4 and 5.
AliveBitSet alive_except(uint32_t max_doc, const std::vector<uint32_t>& deleted) {
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(max_doc);
  for (const uint32_t doc : deleted) alive.remove(doc);
  return AliveBitSet::from_bitset(alive);
}

Segment merge(const Index& index, const std::vector<Segment>& segments,
              std::vector<std::optional<AliveBitSet>> alive = {}) {
  const IndexMerger merger =
      IndexMerger::open_with_custom_alive_set(index.schema(), index.settings(), segments, std::move(alive));
  Segment merged = index.new_segment();
  const uint32_t num_docs = merger.write(SegmentSerializer::for_segment(merged, true));
  // The number of documents is known only once the merge has been written, so the segment gets it
  // last; readers opened on the result rely on it.
  return std::move(merged).with_max_doc(num_docs);
}

// Copies the raw column file, so that a comparison covers its exact encoding and not just the
// decoded values.
std::vector<uint8_t> fast_bytes(const Segment& segment) {
  const auto bytes = segment.open_read(SegmentComponent::FastFields).read_bytes();
  return {bytes.as_slice().begin(), bytes.as_slice().end()};
}

// Every term of every indexed field with its postings, the norms and the stored documents.
struct SegmentContent {
  // Terms of all fields in one list, in the order body, id, tag, and within a field in the order
  // the dictionary streams them.
  std::vector<std::pair<std::string, std::vector<Posting>>> terms;
  // One total per field, in the same field order.
  std::vector<uint64_t> num_tokens;
  // One list per field, holding the norm id of each document.
  std::vector<std::vector<uint8_t>> norms;
  // The serialized bytes of each document, in document order.
  std::vector<std::vector<uint8_t>> stored;
  std::vector<uint8_t> fast;
  bool operator==(const SegmentContent&) const = default;
};

std::vector<Posting> postings_of(const InvertedIndexReader& field, const TermInfo& info) {
  SegmentPostings cursor = field.read_postings_from_terminfo(info, IndexRecordOption::WithFreqsAndPositions);
  std::vector<Posting> postings;
  // The size check bounds the loop should the cursor not end where doc_freq says. With a doc_freq
  // of 2 at most 3 postings are collected, and the surplus one shows up as a difference.
  for (DocId doc = cursor.doc(); doc != TERMINATED && postings.size() <= info.doc_freq; doc = cursor.advance()) {
    Posting posting{doc, cursor.term_freq(), {}};
    // Positions are read into the posting after it is built, because the cursor fills a vector
    // passed to it.
    cursor.positions(posting.positions);
    postings.push_back(std::move(posting));
  }
  EXPECT_FALSE(cursor.corrupted());
  return postings;
}

SegmentContent content_of(const Segment& segment) {
  const SegmentReader reader = SegmentReader::open(segment);
  SegmentContent content;
  for (const Field field : {kBody, kId, kTag}) {
    const auto inverted = reader.inverted_index(field);
    content.num_tokens.push_back(inverted->total_num_tokens());
    TermStreamer terms = inverted->terms().stream();
    // Bounded like the postings loop: at most one advance beyond the stated number of terms, so a
    // stream that runs too long is noticed without looping on.
    for (uint64_t count = 0; count <= inverted->terms().num_terms() && terms.advance(); ++count) {
      content.terms.emplace_back(std::string(terms.key()), postings_of(*inverted, terms.value()));
    }
    std::vector<uint8_t> norms;
    const FieldNormReader norm_reader = reader.get_fieldnorms_reader(field);
    // Reads a norm for every document, including those without a value in the field.
    for (DocId doc = 0; doc < reader.max_doc(); ++doc) norms.push_back(norm_reader.fieldnorm_id(doc));
    content.norms.push_back(norms);
  }
  const StoreReader store = reader.get_store_reader(0);
  for (DocId doc = 0; doc < reader.max_doc(); ++doc) {
    const auto bytes = store.get_document_bytes(doc);
    content.stored.emplace_back(bytes.as_slice().begin(), bytes.as_slice().end());
  }
  content.fast = fast_bytes(segment);
  return content;
}

// Random segments with random deletes (some segments without any, some empty).
TEST(IndexMergerTest, MergeEqualsAFreshSegmentOfTheLiveDocuments) {
  // The fixed seed makes each run build the same segments, so a failing round can be repeated.
  std::mt19937 rng(38);
  for (int round = 0; round < 6; ++round) {
    TempIndex temp(merge_schema(), small_blocks());
    // Gives 2 to 5 segments, each with 0 to 29 documents. Spacing the first ids by 1000 therefore
    // keeps the ids of different segments apart.
    const size_t num_segments = 2 + rng() % 4;
    std::vector<Segment> segments;
    std::vector<std::optional<AliveBitSet>> alive;
    std::vector<OwnedDocument> live;
    for (size_t s = 0; s < num_segments; ++s) {
      const uint32_t count = rng() % 30;
      const std::vector<OwnedDocument> documents = random_documents(rng, 1000 * s, count);
      segments.push_back(write_segment(temp.index, documents).segment);
      const bool with_deletes = rng() % 2 == 0;
      std::vector<uint32_t> deleted;
      for (uint32_t doc = 0; doc < count; ++doc) {
        // The second draw happens only for segments with deletes, so reordering this condition
        // changes the whole random sequence that follows.
        if (with_deletes && rng() % 3 == 0) {
          deleted.push_back(doc);
        } else {
          // Live documents are collected segment by segment in document order. That is the order
          // in which an unsorted merge numbers them, and the comparison with the fresh segment
          // depends on it.
          live.push_back(documents[doc]);
        }
      }
      // An empty segment gets no alive set. A segment that drew deletes but lost no document still
      // gets a full one, which covers a set without any gap.
      alive.push_back(with_deletes && count > 0 ? std::optional(alive_except(count, deleted)) : std::nullopt);
    }
    const Segment merged = merge(temp.index, segments, alive);
    const Segment fresh = write_segment(temp.index, live).segment;
    // Equality spans terms, postings, token totals, norms, stored bytes and the column file; the
    // round number tells which random case failed.
    EXPECT_EQ(content_of(merged), content_of(fresh)) << round;
  }
}

// Lengths beyond the exact range of the norm table: the merged total is the source's exact
// total minus the quantized lengths of the deleted documents, not a sum of quantized lengths.
TEST(IndexMergerTest, TheTokenTotalIsTheExactTotalMinusTheDeletedDocumentsLengths) {
  TempIndex temp(merge_schema(), small_blocks());
  const std::vector<uint32_t> lengths{7, 300, 1'001, 2'500, 41, 5'003};
  std::vector<OwnedDocument> documents;
  for (size_t i = 0; i < lengths.size(); ++i) {
    std::string body;
    // Only 17 distinct words are used however long the body is, so length grows without growing
    // the dictionary.
    for (uint32_t w = 0; w < lengths[i]; ++w) body += "w" + std::to_string(w % 17) + " ";
    documents.push_back(document(i, body, "x"));
  }
  const Segment source = write_segment(temp.index, documents).segment;
  const std::vector<uint32_t> deleted{1, 3};
  const Segment merged = merge(temp.index, {source}, {alive_except(static_cast<uint32_t>(lengths.size()), deleted)});
  // Passes a length through its norm id and back, which yields the value a reader of the norms
  // would see for it.
  const auto quantized = [](uint32_t length) { return uint64_t{id_to_fieldnorm(fieldnorm_to_id(length))}; };
  uint64_t expected = 0;
  uint64_t alive_quantized = 0;
  for (uint32_t doc = 0; doc < lengths.size(); ++doc) {
    const bool is_deleted = std::find(deleted.begin(), deleted.end(), doc) != deleted.end();
    // Summed over all documents this is the exact total, 8852, minus the quantized values of 300
    // and 2500. A deleted document thus leaves its rounding difference behind in the total.
    expected += is_deleted ? lengths[doc] - quantized(lengths[doc]) : lengths[doc];
    if (!is_deleted) alive_quantized += quantized(lengths[doc]);
  }
  // Makes sure the lengths tell the two methods apart: if both sums were equal, a merger that adds
  // up quantized lengths would pass as well.
  ASSERT_LT(alive_quantized, expected);
  EXPECT_EQ(SegmentReader::open(merged).inverted_index(kBody)->total_num_tokens(), expected);
}

TEST(IndexMergerTest, SegmentsWithoutLiveDocumentsTakeNoPart) {
  TempIndex temp(merge_schema(), small_blocks());
  const Segment first = write_segment(temp.index, {document(1, "a", "x")}).segment;
  // The file still holds the document; only the meta declares 1 of 1 documents deleted, and that
  // is enough to leave the segment out.
  const Segment all_deleted = with_meta(write_segment(temp.index, {document(2, "b", "x")}).segment, 1, DeleteMeta{1, 5});
  const Segment empty = write_segment(temp.index, {}).segment;
  const Segment last = write_segment(temp.index, {document(3, "c", "x"), document(4, "d", "x")}).segment;
  const IndexMerger merger = IndexMerger::open_with_custom_alive_set(temp.index.schema(), temp.index.settings(),
                                                                     {first, all_deleted, empty, last}, {});
  ASSERT_EQ(merger.readers().size(), 2u);
  // Positions in readers() count the kept segments only, so the fourth input becomes reader 1.
  EXPECT_EQ(merger.readers()[1].segment_id(), last.id());
  EXPECT_EQ(merger.max_doc(), 3u);
  const MergedDocOrder order = merger.merged_doc_order();
  EXPECT_EQ(order.kind, MergedDocOrderKind::Concatenated);
  // The first number of an address is such a reader position, not the index in the input list: the
  // documents of the last segment are {1, 0} and {1, 1}.
  EXPECT_EQ(order.new_to_old, (std::vector<DocAddress>{{0, 0}, {1, 0}, {1, 1}}));
}

TEST(IndexMergerTest, OrderKindAndTermsOfDeletedDocuments) {
  TempIndex temp(merge_schema(), small_blocks());
  const Segment s0 = write_segment(temp.index, {document(1, "shared only0", "x"), document(2, "gone", "x")}).segment;
  const Segment s1 = write_segment(temp.index, {document(3, "other", "x")}).segment;
  const Segment s2 = write_segment(temp.index, {document(4, "shared", "x"), document(5, "shared", "x")}).segment;
  // Every document of s0 holding "shared" and "gone" is deleted.
  const IndexMerger merger = IndexMerger::open_with_custom_alive_set(
      temp.index.schema(), temp.index.settings(), {s0, s1, s2}, {alive_except(2, {0, 1}), std::nullopt, std::nullopt});
  // Deletes change the kind but not the segment order; the live documents are still laid end to
  // end.
  EXPECT_EQ(merger.merged_doc_order().kind, MergedDocOrderKind::ConcatenatedWithDeletes);
  Segment merged = temp.index.new_segment();
  const uint32_t num_docs = merger.write(SegmentSerializer::for_segment(merged, true));
  const SegmentReader reader = SegmentReader::open(std::move(merged).with_max_doc(num_docs));
  // A term whose documents are all deleted must not survive with stale counts, whether or not
  // another segment has terms to merge.
  EXPECT_EQ(reader.inverted_index(kBody)->doc_freq(Term::from_field_text(kBody, "gone")), 0u);
  EXPECT_EQ(reader.inverted_index(kBody)->doc_freq(Term::from_field_text(kBody, "only0")), 0u);
  EXPECT_EQ(reader.inverted_index(kBody)->doc_freq(Term::from_field_text(kBody, "shared")), 2u);
  // The one live document of s1 becomes 0, so the two of s2 become 1 and 2.
  EXPECT_EQ(testing::docs_of(read_postings(reader, Term::from_field_text(kBody, "shared"))), (std::vector<DocId>{1, 2}));
}

TEST(IndexMergerTest, PositionsAreWrittenAsDeltas) {
  TempIndex temp(merge_schema(), small_blocks());
  // "w" at positions 3, 7 and 12.
  const std::string body = "a b c w d e f w g h i j w";
  const Segment s0 = write_segment(temp.index, {document(1, "x", "x")}).segment;
  const Segment s1 = write_segment(temp.index, {document(2, body, "x")}).segment;
  const SegmentReader reader = SegmentReader::open(merge(temp.index, {s0, s1}));
  // The document of s0 takes number 0, so this one is 1. Stored as deltas the positions are 3, 4
  // and 5, which add up to 3, 7 and 12 again; absolute values in their place would read back as 3,
  // 10 and 22.
  EXPECT_EQ(read_postings(reader, Term::from_field_text(kBody, "w")), (std::vector<Posting>{{1, 3, {3, 7, 12}}}));
}

TEST(IndexMergerTest, StoresOfSixBlocksOrMoreAreStacked) {
  // One 60-byte document per 64-byte block: n documents give n blocks.
  const auto documents = [](size_t count) {
    std::vector<OwnedDocument> result;
    // Each document repeats another letter, so the blocks differ and a match in the merged store
    // cannot come from a lookalike.
    for (size_t i = 0; i < count; ++i) result.push_back(document(i, std::string(60, 'a' + i % 26), "x"));
    return result;
  };
  // One store merge: the source's block count, the compressor of the merging index, whether the
  // source has a deleted document, and whether its blocks should be copied over unchanged.
  struct Case {
    size_t blocks;
    Compressor index_compressor;
    bool deletes;
    bool stacked;
  };
  // The first two rows meet all conditions for stacking. Each of the others breaks just one: too
  // few blocks, a deleted document, or a compressor other than the one the source was written
  // with.
  const std::vector<Case> cases{{6, Compressor::Lz4, false, true},
                                {8, Compressor::Lz4, false, true},
                                {5, Compressor::Lz4, false, false},
                                {6, Compressor::Lz4, true, false},
                                {6, Compressor::None, false, false}};
  for (const Case& c : cases) {
    TempIndex sources(merge_schema(), small_blocks());
    const Segment source = write_segment(sources.index, documents(c.blocks)).segment;
    // A short document: re-added blocks of the source no longer line up with its own.
    const Segment first = write_segment(sources.index, {document(0, "s", "x")}).segment;
    IndexSettings merge_settings = small_blocks();
    merge_settings.docstore_compression = c.index_compressor;
    // The merged segment belongs to an index with the case's compressor.
    TempIndex target(merge_schema(), merge_settings);
    // The first segment has no deletes in any case; where the case asks for them, document 0 of
    // the source is dropped.
    std::vector<std::optional<AliveBitSet>> alive{std::nullopt, c.deletes ? std::optional(alive_except(
                                                                               static_cast<uint32_t>(c.blocks), {0}))
                                                                         : std::nullopt};
    const SegmentReader merged = SegmentReader::open(merge(target.index, {first, source}, alive));
    const StoreReader source_store = SegmentReader::open(source).get_store_reader(0);
    const StoreReader merged_store = merged.get_store_reader(0);
    const auto source_blocks = source_store.block_area().read_bytes();
    const auto merged_blocks = merged_store.block_area().read_bytes();
    const std::span<const uint8_t> haystack = merged_blocks.as_slice();
    const std::span<const uint8_t> needle = source_blocks.as_slice();
    // Stacked blocks appear in the merged store as one unbroken run of the source's bytes.
    // Re-added documents are packed into new blocks, shifted by the short document in front, so
    // the run is not found.
    const bool contains =
        std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
    EXPECT_EQ(contains, c.stacked) << c.blocks << " " << c.deletes;
    // With 6 blocks and a delete this is 1 + 6 - 1 = 6 documents.
    EXPECT_EQ(merged.max_doc(), 1 + c.blocks - (c.deletes ? 1 : 0));
  }
}

// On a sorted index the merger orders its readers by their smallest value and interleaves
// documents only if the value ranges overlap. Addresses refer to the readers after that
// reordering.
TEST(IndexMergerTest, SortedIndexOrder) {
  SchemaBuilder builder;
  builder.add_field({"price", FieldType::i64({.indexed = false, .fast = true})});
  const Schema schema = std::move(builder).build();
  IndexSettings settings = small_blocks();
  settings.sort_by_field = IndexSortByField{"price", Order::Asc};
  const auto prices = [](std::vector<int64_t> values) {
    std::vector<OwnedDocument> documents;
    for (const int64_t v : values) {
      OwnedDocument doc;
      doc.add(Field{0}, OwnedValue::i64(v));
      documents.push_back(doc);
    }
    return documents;
  };
  struct Case {
    std::vector<int64_t> first;
    std::vector<int64_t> second;
    MergedDocOrderKind kind;
    std::vector<DocAddress> order;
  };
  // In the first case 5 ends one segment and starts the other; equal ends do not count as overlap.
  // In the second, 6 lies above 5, so the prices 1, 5, 6, 9 alternate between the readers. In the
  // last, the segment starting at -5 becomes reader 0, and -5, -3, 2, 4 alternate likewise.
  const std::vector<Case> cases{
      {{1, 5}, {5, 9}, MergedDocOrderKind::Concatenated, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {{1, 6}, {5, 9}, MergedDocOrderKind::Interleaved, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
      // Readers reordered by their minimum: the second segment comes first.
      {{10, 20}, {1, 5}, MergedDocOrderKind::Concatenated, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
      {{-3, 4}, {-5, 2}, MergedDocOrderKind::Interleaved, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
  };
  for (const Case& c : cases) {
    TempIndex temp(schema, settings);
    const Segment a = write_segment(temp.index, prices(c.first)).segment;
    const Segment b = write_segment(temp.index, prices(c.second)).segment;
    const IndexMerger merger = IndexMerger::open_with_custom_alive_set(schema, settings, {a, b}, {});
    const MergedDocOrder order = merger.merged_doc_order();
    EXPECT_EQ(order.kind, c.kind) << c.first[0];
    EXPECT_EQ(order.new_to_old, c.order) << c.first[0];
  }
}

// A sorted index whose segments overlap: the merge interleaves them, and every column of the
// merged `.fast` file equals the one a fresh segment of the live documents writes.
TEST(IndexMergerTest, InterleavedMergeWritesTheFastFieldsOfAFreshSegment) {
  SchemaBuilder builder;
  builder.add_field({"price", FieldType::i64({.indexed = false, .fast = true, .stored = true})});
  builder.add_field({"flag", FieldType::boolean({.fast = true})});
  builder.add_field({"when", FieldType::date({.fast = true})});
  builder.add_field({"blob", FieldType::bytes({.fast = true})});
  const Schema schema = std::move(builder).build();
  IndexSettings settings = small_blocks();
  settings.sort_by_field = IndexSortByField{"price", Order::Asc};
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    TempIndex temp(schema, settings);
    std::vector<Segment> segments;
    std::vector<std::optional<AliveBitSet>> alive;
    std::vector<OwnedDocument> live;
    int64_t next_price = -40;
    std::vector<std::vector<OwnedDocument>> per_segment(3);
    // Distinct prices dealt round-robin, so segment ranges overlap; some documents lack one.
    for (int i = 0; i < 24; ++i) {
      OwnedDocument doc;
      // Each step adds 1 to 5, so prices rise strictly from below zero. With no ties there is just
      // one sorted order, and both segments compared at the end must have it.
      doc.add(Field{0}, OwnedValue::i64(next_price += 1 + static_cast<int64_t>(rng() % 5)));
      // The price is present in every document; flag, when and blob are left out at random, so
      // their columns have gaps to carry through the merge.
      if (rng() % 3 != 0) doc.add(Field{1}, OwnedValue::boolean(rng() % 2 == 0));
      if (rng() % 2 == 0) doc.add(Field{2}, OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(int64_t(rng() % 1000) * 1'000'000'000)));
      if (rng() % 2 == 0) doc.add(Field{3}, OwnedValue::bytes(std::string(1 + rng() % 3, char('a' + rng() % 4))));
      // Each segment receives 8 documents with rising prices. They are already in sort order, so
      // an index into this vector is also the document's number in its segment.
      per_segment[static_cast<size_t>(i) % 3].push_back(doc);
    }
    for (const auto& documents : per_segment) {
      segments.push_back(write_segment(temp.index, documents).segment);
      std::vector<uint32_t> deleted;
      for (uint32_t doc = 0; doc < documents.size(); ++doc) {
        if (rng() % 4 == 0) {
          deleted.push_back(doc);
        } else {
          // Collected by segment and not by price: the fresh segment has to sort these documents
          // itself to match the interleaved merge.
          live.push_back(documents[doc]);
        }
      }
      alive.push_back(alive_except(static_cast<uint32_t>(documents.size()), deleted));
    }
    const IndexMerger merger = IndexMerger::open_with_custom_alive_set(schema, settings, segments, alive);
    // Guards the purpose of the test, since ranges that happened not to overlap would only
    // exercise plain concatenation.
    ASSERT_EQ(merger.merged_doc_order().kind, MergedDocOrderKind::Interleaved);
    const Segment merged = merge(temp.index, segments, alive);
    const Segment fresh = write_segment(temp.index, live).segment;
    EXPECT_EQ(fast_bytes(merged), fast_bytes(fresh)) << round;
  }
}

TEST(IndexMergerTest, SortFieldWithoutFastColumnFailsOpening) {
  SchemaBuilder builder;
  builder.add_field({"price", FieldType::i64({.indexed = false, .fast = true})});
  const Schema schema = std::move(builder).build();
  IndexSettings settings = small_blocks();
  settings.sort_by_field = IndexSortByField{"price", Order::Asc};
  TempIndex temp(schema, settings);
  OwnedDocument doc;
  doc.add(Field{0}, OwnedValue::i64(3));
  const Segment with_column = write_segment(temp.index, {doc}).segment;
  // A segment whose column store has no column at all.
  const Segment without_column = write_segment(temp.index, {doc}).segment;
  const auto fast_path = without_column.meta().relative_path(SegmentComponent::FastFields);
  // The column file is replaced under its own path, so the segment's meta stays valid and only the
  // column is missing.
  temp.index.directory().delete_file(fast_path);
  {
    WritePtr out = temp.index.directory().open_write(fast_path);
    kerrix_columnar::ColumnarWriter().serialize(1, std::nullopt, out);
    // The file has to be finished before the merger opens it.
    out.terminate();
  }
  // Opening must fail already: the merger needs the sort column of every segment to order its
  // readers. One segment having the column does not help.
  const KerrixError error = error_of(
      [&] { (void)IndexMerger::open_with_custom_alive_set(schema, settings, {with_column, without_column}, {}); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_NE(error.message().find("Fast field not available: '\"price\"'"), std::string::npos) << error.message();
}

TEST(IndexMergerTest, MergedDocumentLimit) {
  TempIndex temp(merge_schema(), small_blocks());
  const Segment segment = write_segment(temp.index, {document(1, "a", "x")}).segment;
  const uint32_t half = uint32_t{1} << 30;
  // Live counts from the metas: 2^30 + (2^30 - 1) passes, 2^30 + 2^30 does not.
  const auto open = [&](uint32_t second) {
    (void)IndexMerger::open_with_custom_alive_set(temp.index.schema(), temp.index.settings(),
                                                  {with_meta(segment, half), with_meta(segment, second)}, {});
  };
  // A total of 2147483647 is the largest accepted. The limit itself, 2147483648, is already
  // refused, which is why the message names the same number twice.
  EXPECT_NO_THROW(open(half - 1));
  const KerrixError error = error_of([&] { open(half); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
  EXPECT_NE(error.message().find(
                "The segment resulting from this merge would have 2147483648 docs,which exceeds the limit 2147483648."),
            std::string::npos)
      << error.message();
}

TEST(IndexMergerTest, SegmentsWithAndWithoutFrequenciesForATermFail) {
  const auto schema_with = [](IndexRecordOption record) {
    SchemaBuilder builder;
    builder.add_field({"tag", FieldType::text({.indexing = TextFieldIndexing{.record = record}})});
    return std::move(builder).build();
  };
  // Two indexes are needed, as one schema cannot record the same field both ways. Field number and
  // term agree, so the postings of both segments meet in the merge.
  TempIndex with_freqs(schema_with(IndexRecordOption::WithFreqs), small_blocks());
  TempIndex without_freqs(schema_with(IndexRecordOption::Basic), small_blocks());
  OwnedDocument doc;
  doc.add_text(Field{0}, "shared");
  const Segment first = write_segment(with_freqs.index, {doc}).segment;
  const Segment second = write_segment(without_freqs.index, {doc}).segment;
  // The merge runs under the schema with frequencies, while the second segment has none for the
  // term; mixing them must raise an error and not yield made-up counts.
  const KerrixError error = error_of([&] { (void)merge(with_freqs.index, {first, second}); });
  EXPECT_NE(error.message().find("Term freqs are inconsistent across segments"), std::string::npos) << error.message();
}

}  // namespace
}  // namespace kerrix
