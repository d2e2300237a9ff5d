/*
 * Tests phrase queries whose last word is a prefix: which docs match, how they score, how many
 * terms a prefix expands to, and which errors come up. Queries are built from terms with explicit
 * offsets, run on small hand-written indexes and compared with expected docs or with the plain
 * PhraseQuery. How many terms stand before the prefix decides the course taken: none gives a term
 * range, one gives a constant score, and more give the score of the phrase. The last test bypasses
 * the index and feeds the scorer hand-made postings.
 */
#include "kerrix/query/phrase_prefix_query/phrase_prefix_query.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "kerrix/collector/top_docs.h"
#include "kerrix/query/range_query/range_query.h"
#include "damaged_postings.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::kContent;
using testing::matching_docs;
using testing::QueryTestIndex;

Term word(std::string_view text) { return Term::from_field_text(kContent, text); }

// Consecutive words, the last one the prefix.
PhrasePrefixQuery prefix_query(const std::vector<std::string>& words) {
  PhraseTerms terms;
  for (size_t i = 0; i < words.size(); ++i) terms.emplace_back(static_cast<uint32_t>(i), word(words[i]));
  return PhrasePrefixQuery::new_with_offset(std::move(terms));
}

TEST(PhrasePrefixQueryTest, MatchesThePhraseFollowedByAnExpansion) {
  const std::string long_word(40, 'w');
  QueryTestIndex fixture(testing::project_schema(),
                         {testing::chunks({"b cat", "b car", "cat b", "b x cat", "a b cup", "a b x cup", "b cab b cat",
                                           "a b " + long_word + " cat", "a b cat"})});
  // Only differences between offsets count, not their start: offsets 1 and 3 match "b x cat",
  // where b is at 0 and cat at 2. The phrase must be followed directly by the expansion, so "a b x
  // cup" does not match a, b, c*, though x, cu* finds it.
  const struct {
    PhrasePrefixQuery query;
    std::vector<DocId> expected;
  } cases[] = {
      {prefix_query({"b", "ca"}), {0, 1, 6, 8}},
      {prefix_query({"a", "b", "c"}), {4, 8}},
      {prefix_query({"x", "cu"}), {5}},
      {prefix_query({"b", "zz"}), {}},
      {prefix_query({"q", "ca"}), {}},
      // The long word is not indexed and leaves a gap of one position.
      {PhrasePrefixQuery::new_with_offset({{0, word("a")}, {1, word("b")}, {3, word("ca")}}), {7}},
      {PhrasePrefixQuery::new_with_offset({{1, word("b")}, {3, word("ca")}}), {3, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(matching_docs(fixture.searcher, c.query), c.expected) << c.query.debug_format();
    EXPECT_EQ(matching_docs(fixture.searcher, c.query, true), c.expected) << c.query.debug_format();
  }
}

TEST(PhrasePrefixQueryTest, ExpandsToTheFirstFiftyTermsInByteOrder) {
  std::vector<std::string> texts;
  // Written in falling order, so that the first fifty terms belong to the last fifty docs; an
  // expansion by order of insertion would return the wrong ones. The zero padding makes byte order
  // equal numeric order.
  for (int i = 59; i >= 0; --i) texts.push_back(fmt::format("p ca{:02}", i));
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks(texts)});
  // Doc 59 - i holds ca<i>: ca00 to ca49 count, ca50 to ca59 (docs 0 to 9) do not.
  std::vector<DocId> expected;
  for (DocId doc = 10; doc < 60; ++doc) expected.push_back(doc);
  EXPECT_EQ(matching_docs(fixture.searcher, prefix_query({"p", "ca"})), expected);
  // The prefix alone is a term range of at most fifty terms.
  const PhrasePrefixQuery alone = prefix_query({"ca"});
  const std::unique_ptr<Weight> weight = alone.weight(EnableScoring::disabled_from_searcher(fixture.searcher));
  // With no word before it the prefix needs no phrase matching, so the query hands out the weight
  // of a range query.
  EXPECT_NE(dynamic_cast<RangeWeight*>(weight.get()), nullptr);
  EXPECT_EQ(matching_docs(fixture.searcher, alone), expected);
  // "p" alone: the prefix of a single term ("p" itself).
  EXPECT_EQ(prefix_query({"p"}).count(fixture.searcher), texts.size());
}

TEST(PhrasePrefixQueryTest, ScoresOneForASingleTermAndThePhraseBm25Otherwise) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a b cat", "a b car a b", "b cup"})});
  const Searcher& searcher = fixture.searcher;
  for (const auto& [score, address] : searcher.search(prefix_query({"b", "c"}), TopDocs(10, 0))) {
    EXPECT_EQ(score, 1.0f);
  }
  const PhrasePrefixQuery query = prefix_query({"a", "b", "ca"});
  const auto hits = searcher.search(query, TopDocs(10, 0));
  // Keeps the comparisons below from passing on empty lists.
  ASSERT_EQ(hits.size(), 2u);
  // The phrase without its prefix must give equal hits, scores included. In doc 1, "a b car a b",
  // the plain phrase occurs twice and only the first is followed by "ca", so equal scores mean
  // that the prefix leaves the phrase count alone.
  PhraseTerms phrase_terms = {{0, word("a")}, {1, word("b")}};
  const PhraseQuery phrase = PhraseQuery::new_with_offset_and_slop(phrase_terms, 0);
  const auto phrase_hits = searcher.search(phrase, TopDocs(10, 0));
  EXPECT_EQ(hits, phrase_hits);

  for (const auto& [score, address] : hits) {
    const Explanation explanation = query.explain(searcher, address);
    EXPECT_EQ(explanation.description(), "Phrase Prefix Scorer");
    EXPECT_EQ(explanation.value(), score);
    ASSERT_TRUE(explanation.details());
    EXPECT_EQ(explanation.details()->at(0).value(), score);
  }
  // Segment 0, doc 2 is "b cup", which lacks "a"; explaining it is an error.
  const KerrixError error = error_of([&] { (void)query.explain(searcher, {0, 2}); });
  ASSERT_NE(error.text(), nullptr);
  EXPECT_EQ(*error.text(), "Document #(2) does not match");

  std::vector<std::string> visited;
  // Visits the words of the phrase but not the prefix "ca", which need not be a term of the index.
  query.query_terms([&](const Term& term, bool positions) {
    EXPECT_TRUE(positions);
    visited.emplace_back(term.value_bytes());
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

TEST(PhrasePrefixQueryTest, NeedsPositionsForAPhrase) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a b"})});
  const Term a = Term::from_field_text(testing::kPath, "a");
  const Term b = Term::from_field_text(testing::kPath, "b");
  // The refusal comes from weight(), where the query meets the schema.
  const KerrixError error = error_of([&] {
    (void)PhrasePrefixQuery::new_with_offset({{0, a}, {1, b}}).weight(EnableScoring::disabled_from_searcher(fixture.searcher));
  });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*error.text(), "Applied phrase query on field \"path\", which does not have positions indexed");
  // The prefix alone is a range: no positions needed.
  EXPECT_EQ(PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(testing::kPath, "src/")}}).count(fixture.searcher),
            1u);
}

TEST(PhrasePrefixQueryTest, DamagedPostingsFailTheSearchInsteadOfEndingItEarly) {
  // Both sides hold the same docs 5 to 260 in two blocks, so they run in step as far as the second
  // block, where the damage lies. The scorer looks for its first match itself, which makes doc()
  // enough to drive the scan.
  const auto scan = [](bool damaged_phrase, bool damaged_suffix) {
    std::vector<SegmentPostings> suffixes;
    suffixes.push_back(testing::two_block_postings(damaged_suffix));
    PhrasePrefixScorer::SingleTerm single{testing::two_block_postings(damaged_phrase), 1, {}};
    return PhrasePrefixScorer(std::move(single), std::move(suffixes), 0).doc();
  };
  // The control case: intact postings run to their end without a match and without an error, so
  // the errors below come from the damage alone. Damaging one side at a time shows that corruption
  // is reported from the phrase term and from the expansions alike.
  EXPECT_EQ(scan(false, false), TERMINATED);
  EXPECT_EQ(error_of([&] { (void)scan(true, false); }).kind(), KerrixError::Kind::DataCorruption);
  EXPECT_EQ(error_of([&] { (void)scan(false, true); }).kind(), KerrixError::Kind::DataCorruption);
}

}  // namespace
}  // namespace kerrix
