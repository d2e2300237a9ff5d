/*
 * Checks what a searcher reports over committed segments: document counts, term statistics, stored
 * documents and the order of hits. Each test commits its segments first and then builds the
 * reader, whose first searcher already shows that commit without a reload. A document address
 * pairs the position of a segment with an id inside it, and positions follow the order in which
 * the segments were committed.
 */
#include "kerrix/reader/searcher.h"

#include <gtest/gtest.h>

#include "kerrix/collector/top_docs.h"
#include "kerrix/query/all_query.h"
#include "searcher_test_support.h"

namespace kerrix {
namespace {

using testing::CommittedIndex;
using testing::kNumber;
using testing::kText;

TEST(SearcherTest, IndexWithoutSegments) {
  CommittedIndex fixture;
  // The reader is a temporary that ends with this statement, so the searcher must be usable
  // without it.
  const Searcher searcher = fixture.manual_reader().searcher();
  EXPECT_TRUE(searcher.segment_readers().empty());
  EXPECT_TRUE(searcher.generation().segments.empty());
  EXPECT_EQ(searcher.num_docs(), 0u);
  EXPECT_EQ(searcher.total_num_docs(), 0u);
  EXPECT_EQ(searcher.doc_freq(Term::from_field_text(kText, "all")), 0u);
  EXPECT_EQ(searcher.total_num_tokens(kText), 0u);
  EXPECT_TRUE(searcher.search(AllQuery(), TopDocs(10, 0)).empty());
}

TEST(SearcherTest, StatisticsCountDeletedDocuments) {
  CommittedIndex fixture;
  const Segment first = fixture.add_segment(5);
  // Two of four documents are deleted, so 5 + 2 = 7 are live out of 5 + 4 = 9. The commit must
  // list the returned segment, as the one passed in knows nothing of the deletes.
  const Segment second = fixture.delete_documents(fixture.add_segment(4, 100), {0, 2}, 9);
  fixture.commit({first, second}, 9);
  const Searcher searcher = fixture.manual_reader().searcher();

  ASSERT_EQ(searcher.segment_readers().size(), 2u);
  EXPECT_EQ(searcher.num_docs(), 7u);
  EXPECT_EQ(searcher.total_num_docs(), 9u);
  EXPECT_EQ(searcher.doc_freq(Term::from_field_text(kText, "all")), 9u);
  // The term m0 is on even positions: 0, 2 and 4 in the first segment, 0 and 2 in the second.
  // Those last two are the deleted ones, and they still count.
  EXPECT_EQ(searcher.doc_freq(Term::from_field_text(kText, "m0")), 3u + 2u);
  EXPECT_EQ(searcher.doc_freq(Term::from_field_text(kText, "d3")), 2u);
  EXPECT_EQ(searcher.doc_freq(Term::from_field_text(kText, "absent")), 0u);
  // Three tokens per document, deleted ones included.
  EXPECT_EQ(searcher.total_num_tokens(kText), 27u);

  const SearcherGeneration& generation = searcher.generation();
  EXPECT_EQ(generation.segments.size(), 2u);
  // A segment without deletes maps to no opstamp, while one with deletes maps to the opstamp they
  // were made at.
  EXPECT_EQ(generation.segments.at(first.id()), std::nullopt);
  EXPECT_EQ(generation.segments.at(second.id()), std::optional<Opstamp>(9));
}

TEST(SearcherTest, StoredDocumentsByAddress) {
  CommittedIndex fixture;
  fixture.commit({fixture.add_segment(3), fixture.add_segment(2, 50)}, 1);
  const Searcher searcher = fixture.manual_reader().searcher();
  const struct {
    DocAddress address;
    uint64_t number;
  } cases[] = {{{0, 0}, 0}, {{0, 2}, 2}, {{1, 0}, 50}, {{1, 1}, 51}};
  for (const auto& c : cases) {
    const OwnedDocument document = searcher.doc(c.address);
    ASSERT_NE(document.first(kNumber), nullptr);
    EXPECT_EQ(document.first(kNumber)->as_u64(), std::optional<uint64_t>(c.number));
  }
  // Segment 1 holds two documents, so id 7 is past its end and must be refused with an error.
  EXPECT_EQ(testing::error_of([&] { (void)searcher.doc({1, 7}); }).kind(), KerrixError::Kind::InvalidArgument);
}

TEST(SearcherTest, SearchCollectsEverySegmentInOrder) {
  CommittedIndex fixture;
  fixture.commit({fixture.add_segment(3), fixture.add_segment(2)}, 1);
  const Searcher searcher = fixture.manual_reader().searcher();
  const std::vector<TopDocs::Hit> hits = searcher.search(AllQuery(), TopDocs(10, 0));
  // All scores are equal, so the hits are ordered by address alone: segment first, then document.
  const std::vector<TopDocs::Hit> expected = {
      {1.0f, {0, 0}}, {1.0f, {0, 1}}, {1.0f, {0, 2}}, {1.0f, {1, 0}}, {1.0f, {1, 1}}};
  EXPECT_EQ(hits, expected);
}

}  // namespace
}  // namespace kerrix
