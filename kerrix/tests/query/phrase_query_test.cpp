/*
 * Checks phrase queries from construction to scored hits: which documents match, how often the
 * phrase occurs in each, the BM25 score and the errors raised. The searching tests index short
 * texts, build a query with phrase(), and read the result through ordinary searches or through
 * counted_matches, which drives the phrase scorer directly. Document ids follow the order of the
 * texts, so expected ids are positions in the fixture's list. The last test skips the index and
 * feeds hand-made postings to a scorer.
 */
#include "kerrix/query/phrase_query/phrase_query.h"

#include <gtest/gtest.h>

#include <random>

#include "kerrix/collector/top_docs.h"
#include "damaged_postings.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::kContent;
using testing::matching_docs;
using testing::QueryTestIndex;

Term word(std::string_view text) { return Term::from_field_text(kContent, text); }

PhraseQuery phrase(const std::vector<std::string>& words, uint32_t slop) {
  PhraseTerms terms;
  // Word i gets offset i, so at slop 0 the words have to stand next to each other in this order.
  for (size_t i = 0; i < words.size(); ++i) terms.emplace_back(static_cast<uint32_t>(i), word(words[i]));
  return PhraseQuery::new_with_offset_and_slop(std::move(terms), slop);
}

std::string repeated(std::string_view filler, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) (text += filler) += ' ';
  return text;
}

// (doc, phrase count) of every match, scoring on.
std::vector<std::pair<DocId, uint32_t>> counted_matches(const Searcher& searcher, const PhraseQuery& query) {
  // The cast to a reference throws std::bad_cast if the query yields another kind of weight. Only
  // segment 0 is read, so matches in other segments would be missing.
  const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
  const std::unique_ptr<PhraseScorer> scorer =
      dynamic_cast<const PhraseWeight&>(*weight).build_phrase_scorer(searcher.segment_reader(0), 1.0f);
  std::vector<std::pair<DocId, uint32_t>> found;
  if (!scorer) return found;
  // The scorer already stands on its first match when built, so doc() is read before the first
  // advance().
  for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) found.emplace_back(doc, scorer->phrase_count());
  return found;
}

TEST(PhraseQueryTest, ExactAndSloppyPhrases) {
  QueryTestIndex fixture(testing::project_schema(),
                         {testing::chunks({"a b", "a b a b", "b a", "a x b", "a x b c", "c d", "b c a"})});
  // With a at offset 0 and b at offset 1, "a x b" has b one place too far and needs slop 1. In "b
  // a" the positions less the offsets are 1 for a and -1 for b, so it needs slop 2; "b c a" gives
  // 2 and -1, a distance of 3, and stays out at slop 2.
  const struct {
    std::vector<std::string> words;
    uint32_t slop;
    std::vector<std::pair<DocId, uint32_t>> expected;
  } cases[] = {
      {{"a", "b"}, 0, {{0, 1}, {1, 2}}},
      {{"a", "b"}, 1, {{0, 1}, {1, 2}, {3, 1}, {4, 1}}},
      {{"a", "b"}, 2, {{0, 1}, {1, 2}, {2, 1}, {3, 1}, {4, 1}}},
      {{"b", "a"}, 0, {{1, 1}, {2, 1}}},
      {{"a", "b", "c"}, 0, {}},
      {{"a", "b", "c"}, 1, {{4, 1}}},
      {{"x", "b", "c"}, 0, {{4, 1}}},
      {{"a", "zzz"}, 3, {}},
  };
  for (const auto& c : cases) {
    const PhraseQuery query = phrase(c.words, c.slop);
    EXPECT_EQ(counted_matches(fixture.searcher, query), c.expected) << query.debug_format();
    std::vector<DocId> docs;
    for (const auto& [doc, count] : c.expected) docs.push_back(doc);
    EXPECT_EQ(matching_docs(fixture.searcher, query), docs) << query.debug_format();
    EXPECT_EQ(query.count(fixture.searcher), docs.size()) << query.debug_format();
  }
}

TEST(PhraseQueryTest, LargeSlopsAreCountedInFull) {
  std::vector<std::string> texts;
  // A gap of n filler words needs a slop of n, so 300 is the last to match and 301 the first to
  // fail. 255 and 256 lie on either side of the one-byte limit, and 556 is 300 + 256, so both
  // leave 44 when cut to eight bits.
  const std::vector<size_t> gaps = {0, 255, 256, 299, 300, 301, 556};
  for (size_t gap : gaps) texts.push_back("a " + repeated("x", gap) + "b c");
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks(texts)});
  // Docs 0 to 4 have b within 300 positions of a (c right after b).
  for (const auto& words : {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "c"}}) {
    const PhraseQuery query = phrase(words, 300);
    EXPECT_EQ(matching_docs(fixture.searcher, query), (std::vector<DocId>{0, 1, 2, 3, 4})) << query.debug_format();
    EXPECT_EQ(matching_docs(fixture.searcher, query, true), (std::vector<DocId>{0, 1, 2, 3, 4})) << query.debug_format();
  }
}

TEST(PhraseQueryTest, DisabledScoringMatchesWhatScoringMatches) {
  // The fixed seed gives the same texts and queries on every run, and four letters make repeated
  // words common. No expected list is kept: the two runs are compared with each other.
  std::mt19937 rng(132);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d"};
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (size_t n = 1 + rng() % 12; n > 0; --n) (text += alphabet[rng() % alphabet.size()]) += ' ';
    texts.push_back(text);
  }
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks(texts)});
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> words;
    for (size_t n = 3 + rng() % 2; n > 0; --n) words.push_back(alphabet[rng() % alphabet.size()]);
    const PhraseQuery query = phrase(words, 1 + static_cast<uint32_t>(rng() % 4));
    EXPECT_EQ(matching_docs(fixture.searcher, query, false), matching_docs(fixture.searcher, query, true))
        << query.debug_format();
  }
}

TEST(PhraseQueryTest, ScoresBm25OfThePhraseCountWithTheIdfOfEveryTerm) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a b a b", "a c", "b", "a b d d d d"})});
  const PhraseQuery query = phrase({"a", "b"}, 0);
  const Searcher& searcher = fixture.searcher;
  // Each term adds its own idf; a and b both occur in 3 of the 4 documents. The texts hold 4 + 2 +
  // 1 + 6 = 13 words, so the average length below is 3.25.
  const float idf_sum = idf(searcher.doc_freq(word("a")), 4) + idf(searcher.doc_freq(word("b")), 4);
  const float average = static_cast<float>(searcher.total_num_tokens(kContent)) / 4.0f;
  const FieldNormReader norms = *searcher.segment_reader(0).fieldnorms_readers().get_field(kContent);
  const auto hits = searcher.search(query, TopDocs(10, 0));
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& [score, address] : hits) {
    const uint32_t count = address.doc_id == 0 ? 2 : 1;
    const float length = static_cast<float>(norms.fieldnorm(address.doc_id));
    const float norm = ((length * B) / average + (1.0f - B)) * K1;
    const float weight = idf_sum * (1.0f + K1);
    EXPECT_FLOAT_EQ(score, weight * (static_cast<float>(count) / (norm + static_cast<float>(count))));
  }

  // Document 0 holds the phrase twice in 4 words, document 3 once in 6, so document 0 ranks first
  // and hits[0] is its score.
  const Explanation explanation = query.explain(searcher, {0, 0});
  EXPECT_EQ(explanation.description(), "Phrase Scorer");
  EXPECT_EQ(explanation.value(), hits[0].first);
  ASSERT_TRUE(explanation.details());
  EXPECT_EQ(explanation.details()->at(0).value(), explanation.value());
  const KerrixError error = error_of([&] { (void)query.explain(searcher, {0, 1}); });
  ASSERT_NE(error.text(), nullptr);
  EXPECT_EQ(*error.text(), "Document #(1) does not match");

  std::vector<std::pair<std::string, bool>> visited;
  phrase({"b", "a", "b"}, 0).query_terms([&](const Term& term, bool positions) {
    visited.emplace_back(std::string(term.value_bytes()), positions);
  });
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, bool>>{{"b", true}, {"a", true}, {"b", true}}));
}

TEST(PhraseQueryTest, NeedsPositions) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a b"})});
  PhraseTerms terms = {{0, Term::from_field_text(testing::kPath, "a")}, {1, Term::from_field_text(testing::kPath, "b")}};
  // Building the query succeeds; the missing positions are reported only when the weight is made,
  // even with scoring disabled.
  const PhraseQuery query = PhraseQuery::new_with_offset_and_slop(std::move(terms), 0);
  const KerrixError error = error_of([&] { (void)query.weight(EnableScoring::disabled_from_searcher(fixture.searcher)); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  ASSERT_NE(error.text(), nullptr);
  EXPECT_EQ(*error.text(), "Applied phrase query on field \"path\", which does not have positions indexed");
}

TEST(PhraseQueryTest, SortsTermsByOffset) {
  // c and d share offset 2, which is accepted, and come out in the order in which they were given.
  const PhraseQuery query =
      PhraseQuery::new_with_offset_and_slop({{2, word("c")}, {0, word("a")}, {2, word("d")}, {1, word("b")}}, 0);
  std::vector<std::string> order;
  for (const Term& term : query.phrase_terms()) order.emplace_back(term.value_bytes());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(PhraseQueryTest, DamagedPostingsFailTheSearchInsteadOfEndingItEarly) {
  // Without positions no document holds the phrase: the scan reaches the postings' end.
  const auto scan = [](bool damaged) {
    std::vector<std::pair<uint32_t, SegmentPostings>> terms;
    terms.emplace_back(0, testing::two_block_postings(false));
    terms.emplace_back(1, testing::two_block_postings(damaged));
    return PhraseScorer(std::move(terms), std::nullopt, FieldNormReader::constant(300, 1), 1, 0).doc();
  };
  // An early end would also give TERMINATED, so a swallowed error would look like a search without
  // matches. The undamaged scan shows that this input runs to its end, leaving the damage as the
  // only difference.
  EXPECT_EQ(scan(false), TERMINATED);
  EXPECT_EQ(error_of([&] { (void)scan(true); }).kind(), KerrixError::Kind::DataCorruption);
}

}  // namespace
}  // namespace kerrix
