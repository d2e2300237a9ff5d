/*
 * Checks boolean queries against scores computed by brute force from the corpus the index was
 * built from. The first fixture uses few words, so that clauses overlap often, and covers how
 * Must, Should and MustNot combine, with and without scoring. The second uses a larger vocabulary
 * and compares ways of finding the top documents: exhaustive scoring, the plain pruning loop and
 * block-max WAND. Some tests read a per-thread counter of decoded blocks to tell which route ran,
 * so the point at which postings are opened matters to them.
 */
#include "kerrix/query/boolean_query/boolean_query.h"

#include <gtest/gtest.h>

#include <random>

#include "kerrix/collector/top_docs.h"
#include "kerrix/postings/block_segment_postings.h"
#include "kerrix/query/all_query.h"
#include "kerrix/query/boolean_query/block_wand.h"
#include "kerrix/query/boost_query.h"
#include "kerrix/query/term_query/term_query.h"
#include "query_test_support.h"

namespace kerrix {
namespace {

using testing::Bm25Reference;
using testing::CorpusIndex;
using testing::error_of;
using testing::Hit;
using testing::kContent;
using testing::kKind;
using Clauses = std::vector<BooleanQuery::Clause>;

std::unique_ptr<Query> term(Field field, const std::string& word) {
  return std::make_unique<TermQuery>(Term::from_field_text(field, word), IndexRecordOption::WithFreqs);
}
std::unique_ptr<Query> content(const std::string& word) { return term(kContent, word); }

// Equality compares scores exactly, so tests that compare lists of matches allow no rounding
// difference.
struct Match {
  DocId doc;
  Score score;
  bool operator==(const Match&) const = default;
};

std::vector<Match> all_matches(const Weight& weight, const SegmentReader& reader) {
  std::vector<Match> matches;
  weight.for_each(reader, [&](DocId doc, Score score) { matches.push_back({doc, score}); });
  return matches;
}

std::vector<DocId> unscored_matches(const Weight& weight, const SegmentReader& reader) {
  std::vector<DocId> docs;
  // The batch is only a view of the ids, so they are copied out before the callback returns.
  weight.for_each_no_score(reader, [&](std::span<const DocId> batch) { docs.insert(docs.end(), batch.begin(), batch.end()); });
  return docs;
}

// Two segments of short documents over six words, so that words meet often.
struct SmallWords : ::testing::Test {
  // Runs once for the whole suite, and the tests share the result because building an index is
  // costly next to querying it. The fixed seed gives the same corpus on each run.
  static void SetUpTestSuite() {
    std::mt19937 random(21);
    corpus = new testing::Corpus(testing::zipf_corpus(random, {1500, 800}, 6, 5, 0.0));
    index = new CorpusIndex(*corpus);
  }
  static void TearDownTestSuite() {
    // Torn down in reverse order of creation, since the index was built from the corpus.
    delete index;
    delete corpus;
  }
  static testing::Corpus* corpus;
  static CorpusIndex* index;
};
testing::Corpus* SmallWords::corpus = nullptr;
CorpusIndex* SmallWords::index = nullptr;

TEST_F(SmallWords, EveryRowOfTheCombinationTableMatchesBruteForce) {
  const Searcher searcher = index->searcher();
  const Bm25Reference reference(*corpus);
  const std::vector<std::string> must_words = {"w0", "w1"};
  const std::vector<std::string> should_words = {"w2", "w3"};
  const std::vector<std::string> not_words = {"w4"};
  // The three bits of row switch the Must, Should and MustNot groups on, so row 5 = 1 + 4 is Must
  // with MustNot. Row 0, the query without clauses, is left to the next test.
  for (int row = 1; row < 8; ++row) {
    const bool has_must = (row & 1) != 0;
    const bool has_should = (row & 2) != 0;
    const bool has_not = (row & 4) != 0;
    Clauses clauses;
    auto add = [&](Occur occur, const std::vector<std::string>& words) {
      for (const std::string& word : words) clauses.emplace_back(occur, content(word));
    };
    // Should clauses go in before Must clauses, although the expected score below adds the Must
    // part first. The result must therefore depend on the kind of clause and not on its position
    // in the list.
    if (has_should) add(Occur::Should, should_words);
    if (has_must) add(Occur::Must, must_words);
    if (has_not) add(Occur::MustNot, not_words);
    const BooleanQuery query(std::move(clauses));
    const std::unique_ptr<Weight> summing = query.weight(EnableScoring::enabled_from_searcher(searcher));
    // The query itself yields the summing weight, so the unit kind is put together by hand from
    // fresh weights of the same clauses.
    std::vector<BooleanWeight<UnitAccumulator>::ClauseWeight> unit_clauses;
    for (const auto& [occur, sub] : query.clauses()) {
      unit_clauses.emplace_back(occur, sub->weight(EnableScoring::enabled_from_searcher(searcher)));
    }
    const BooleanWeight<UnitAccumulator> unit(std::move(unit_clauses), true);

    for (uint32_t s = 0; s < corpus->contents.size(); ++s) {
      std::vector<Match> expected;
      for (DocId d = 0; d < corpus->contents[s].size(); ++d) {
        // A reference score above zero stands for the word being in the document.
        auto has = [&](const std::string& word) { return reference.term_score(word, s, d) > 0.0f; };
        const bool must_ok = std::all_of(must_words.begin(), must_words.end(), has);
        const bool any_should = std::any_of(should_words.begin(), should_words.end(), has);
        const bool any_not = std::any_of(not_words.begin(), not_words.end(), has);
        if (has_not && any_not) continue;
        // With Must clauses present, Should words are optional: in row 3 a document with w0 and w1
        // but neither w2 nor w3 still matches. Without Must, one Should word is needed. Row 4 has
        // neither group, so nothing is expected.
        if (has_must ? !must_ok : !(has_should && any_should)) continue;
        Score should = 0.0f;
        for (const std::string& word : should_words) should += reference.term_score(word, s, d);
        const Score must = reference.term_score("w0", s, d) + reference.term_score("w1", s, d);
        // Each group is summed on its own before the two sums are added. Scores are compared
        // exactly, so adding the four terms in one run could differ in the last bit.
        expected.push_back({d, has_must ? (has_should ? must + should : must) : should});
      }
      const SegmentReader& reader = searcher.segment_reader(s);
      EXPECT_EQ(all_matches(*summing, reader), expected) << "row " << row;
      // The unit kind scores 1.0 wherever the Should part is combined.
      for (Match& match : expected) match.score = has_should ? 1.0f : match.score;
      // In row 3 even a document without a Should word is expected to score 1.0, while rows 1 and
      // 5 keep their Must sums.
      EXPECT_EQ(all_matches(unit, reader), expected) << "unit row " << row;
    }
  }
}

TEST_F(SmallWords, QueriesWithoutPositiveClausesMatchNothing) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  Clauses one_not;
  one_not.emplace_back(Occur::MustNot, content("w0"));
  Clauses two_not;
  two_not.emplace_back(Occur::MustNot, content("w0"));
  two_not.emplace_back(Occur::MustNot, content("w1"));
  // The null pointer stands for an empty clause list, and the cast gives the three entries a
  // common type. Each list is moved from, so it can serve one round only.
  for (Clauses* clauses : {static_cast<Clauses*>(nullptr), &one_not, &two_not}) {
    const BooleanQuery query(clauses ? std::move(*clauses) : Clauses{});
    EXPECT_EQ(query.count(searcher), 0u);
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
    EXPECT_TRUE(all_matches(*weight, reader).empty());
    // The weight must still hand out a usable scorer, one that already stands at the end.
    EXPECT_EQ(weight->scorer(reader, 1.0f)->doc(), TERMINATED);
    // Document 0 cannot match, so explaining it must be an error and not an explanation with value
    // 0.
    EXPECT_EQ(error_of([&] { (void)weight->explain(reader, 0); }).kind(), KerrixError::Kind::InvalidArgument);
  }
}

TEST_F(SmallWords, ASingleClauseGivesTheSubQueryUnwrapped) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const BoostQuery boosted(content("w2"), 2.5f);
  const std::vector<Match> expected =
      all_matches(*boosted.weight(EnableScoring::enabled_from_searcher(searcher)), reader);
  for (const Occur occur : {Occur::Must, Occur::Should}) {
    Clauses clauses;
    // The clause takes ownership, so a clone goes in and the original can serve both rounds.
    clauses.emplace_back(occur, boosted.clone());
    const BooleanQuery query(std::move(clauses));
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
    // Getting a TermScorer back shows that neither the boolean query nor the boost puts a scorer
    // of its own around it. The comparison after it shows that the factor 2.5 still reaches the
    // scores.
    EXPECT_NE(dynamic_cast<TermScorer*>(weight->scorer(reader, 1.0f).get()), nullptr);
    EXPECT_EQ(all_matches(*weight, reader), expected) << occur_name(occur);
  }
}

TEST_F(SmallWords, WithoutScoringMustAndShouldListTheMustDocuments) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  Clauses clauses;
  clauses.emplace_back(Occur::Must, content("w1"));
  clauses.emplace_back(Occur::Should, content("w0"));
  const BooleanQuery query(std::move(clauses));
  const std::vector<DocId> must = unscored_matches(*content("w1")->weight(EnableScoring::disabled_from_searcher(searcher)), reader);
  // Guards the comparisons below, which two empty lists would also satisfy.
  EXPECT_FALSE(must.empty());
  EXPECT_EQ(unscored_matches(*query.weight(EnableScoring::disabled_from_searcher(searcher)), reader), must);
  // Listing documents without scores must ignore the Should clause even when the weight was made
  // with scoring enabled.
  EXPECT_EQ(unscored_matches(*query.weight(EnableScoring::enabled_from_searcher(searcher)), reader), must);
}

TEST_F(SmallWords, ExplanationsListTheMatchingPositiveClausesInOrder) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const Bm25Reference reference(*corpus);
  Clauses clauses;
  // w3 comes before w1 on purpose: children in word order instead of clause order would fail the
  // checks below.
  clauses.emplace_back(Occur::Should, content("w3"));
  clauses.emplace_back(Occur::MustNot, content("w5"));
  clauses.emplace_back(Occur::Should, content("w1"));
  clauses.emplace_back(Occur::Should, content("w2"));
  const BooleanQuery query(std::move(clauses));
  // A document holding w1 and w3, not w2 nor w5.
  DocId doc = 0;
  // Looks at segment 0 only, and the search below relies on the seeded corpus holding such a
  // document there.
  auto has = [&](const char* word, DocId d) { return reference.term_score(word, 0, d) > 0.0f; };
  while (!(has("w1", doc) && has("w3", doc) && !has("w2", doc) && !has("w5", doc))) ++doc;
  const Explanation explanation = query.explain(searcher, DocAddress{0, doc});
  EXPECT_EQ(explanation.description(), "BooleanClause. sum of ...");
  ASSERT_TRUE(explanation.details().has_value());
  // Of the four clauses, w2 does not match the document and w5 is a MustNot, which leaves w3 and
  // w1.
  ASSERT_EQ(explanation.details()->size(), 2u);
  const std::string w3 = "Term=" + Term::from_field_text(kContent, "w3").debug_string();
  const std::string w1 = "Term=" + Term::from_field_text(kContent, "w1").debug_string();
  EXPECT_EQ(explanation.details()->at(0).context()->at(0), w3);
  EXPECT_EQ(explanation.details()->at(1).context()->at(0), w1);
  const std::vector<Match> scored = all_matches(*query.weight(EnableScoring::enabled_from_searcher(searcher)), reader);
  const auto match = std::find_if(scored.begin(), scored.end(), [&](const Match& m) { return m.doc == doc; });
  ASSERT_NE(match, scored.end());
  // The explained value must equal the score from normal matching exactly, so both have to add the
  // clause scores alike.
  EXPECT_EQ(explanation.value(), match->score);
  const Explanation unscored = query.weight(EnableScoring::disabled_from_searcher(searcher))->explain(reader, doc);
  EXPECT_EQ(unscored.description(), "BooleanQuery with no scoring");
  EXPECT_EQ(unscored.value(), 1.0f);
}

// Runs `prune` over each segment with a top-k threshold, as the top-documents collector does.
template <typename Prune>
std::vector<Hit> collect_top_k(const Searcher& searcher, const Weight& weight, size_t k, Prune prune) {
  std::vector<Hit> hits;
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    const SegmentReader& reader = searcher.segment_reader(s);
    // Every segment starts with an empty heap and the lowest threshold, so no segment profits from
    // the scores of an earlier one.
    TopNComputer<DocId> top(k);
    top.set_threshold(kLowestScore);
    Score last = kLowestScore;
    prune(weight, reader, kLowestScore, [&](DocId doc, Score score) {
      // A deleted document must not take a place in the top k, so the threshold from before it is
      // handed back unchanged.
      if (!reader.is_alive(doc)) return last;
      top.push(score, doc);
      // The returned value is the bar that later documents have to beat, and it rises as better
      // hits come in.
      return last = top.threshold().value_or(kLowestScore);
    });
    for (const auto& entry : std::move(top).into_sorted_vec()) hits.push_back({entry.score, DocAddress{s, entry.doc}});
  }
  // Each segment gives up to k hits, so k = 10 over three segments can leave 30, which are cut
  // back to the best 10.
  return Bm25Reference::best_first(std::move(hits), k);
}

void own_pruning(const Weight& weight, const SegmentReader& reader, Score threshold, const PruningCallback& callback) {
  // A virtual call, so a weight that overrides pruning uses its own route.
  weight.for_each_pruning(threshold, reader, callback);
}
// The framework's loop over the weight's scorer, scoring every document.
void plain_pruning(const Weight& weight, const SegmentReader& reader, Score threshold, const PruningCallback& callback) {
  // Naming the base class turns off virtual dispatch, so an override in the weight is bypassed.
  weight.Weight::for_each_pruning(threshold, reader, callback);
}

struct ZipfSegments : ::testing::Test {
  static void SetUpTestSuite() {
    std::mt19937 random(31);
    corpus = new testing::Corpus(testing::zipf_corpus(random, {2600, 1900, 1200}, 200, 30, 0.07));
    index = new CorpusIndex(*corpus);
  }
  static void TearDownTestSuite() {
    delete index;
    delete corpus;
  }
  static testing::Corpus* corpus;
  static CorpusIndex* index;
};
testing::Corpus* ZipfSegments::corpus = nullptr;
CorpusIndex* ZipfSegments::index = nullptr;

BooleanQuery should_words(const std::vector<std::string>& words) {
  Clauses clauses;
  for (const std::string& word : words) clauses.emplace_back(Occur::Should, content(word));
  return BooleanQuery(std::move(clauses));
}

TEST_F(ZipfSegments, BlockWandPlainPruningAndExhaustiveScoringAgree) {
  const Searcher searcher = index->searcher();
  const Bm25Reference reference(*corpus);
  std::mt19937 random(41);
  for (int round = 0; round < 12; ++round) {
    // Queries have 2 to 8 terms. Over the 12 rounds, sizes 2 to 6 come up twice and sizes 7 and 8
    // once.
    const size_t num_terms = 2 + static_cast<size_t>(round % 7);
    std::vector<std::string> words;
    for (size_t i = 0; i < num_terms; ++i) {
      // Frequent and rare words together.
      const size_t rank = i % 2 == 0 ? std::uniform_int_distribution<size_t>(0, 8)(random)
                                     : std::uniform_int_distribution<size_t>(9, 199)(random);
      // Ranks are drawn independently, so a query may hold the same word twice.
      words.push_back("w" + std::to_string(rank));
    }
    const BooleanQuery query = should_words(words);
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
    for (const size_t k : {1u, 10u, 200u}) {
      const std::vector<Hit> exhaustive = testing::exhaustive_top_k(searcher, query, k);
      const std::vector<Hit> wand = collect_top_k(searcher, *weight, k, own_pruning);
      const std::vector<Hit> plain = collect_top_k(searcher, *weight, k, plain_pruning);
      // The plain loop must agree with exhaustive scoring exactly. The comparisons below go
      // through a tolerance, since float sums can change with the order in which clause scores are
      // added.
      EXPECT_EQ(plain, exhaustive) << "k=" << k << " round " << round;
      testing::expect_same_hits_within(wand, exhaustive, 4);
      testing::expect_same_hits_within(testing::pruned_top_k(searcher, query, k), exhaustive, 4);
      // The reference works from the corpus, so this also catches an error that all the
      // index-based routes share.
      testing::expect_same_hits_within(exhaustive, reference.top_k(words, k), 4);
    }
  }
}

TEST_F(ZipfSegments, AThresholdAtTheSumOfTheBoundsDecodesNothing) {
  const Searcher searcher = index->searcher();
  for (const SegmentReader& reader : searcher.segment_readers()) {
    std::vector<TermScorer> scorers;
    Score bound_sum = 0.0f;
    for (const char* word : {"w0", "w1", "w2"}) {
      const TermWeight weight = TermQuery(Term::from_field_text(kContent, word), IndexRecordOption::WithFreqs)
                                    .specialized_weight(EnableScoring::enabled_from_searcher(searcher));
      scorers.push_back(weight.specialized_scorer(reader, 1.0f));
      // No document can score more than the sum of its terms' maxima. With bounds of 1, 2 and 3,
      // the best possible score is 6, which does not beat a threshold of 6.
      bound_sum += scorers.back().max_score();
    }
    // Read after the scorers are made, because opening postings decodes their first blocks. From
    // here on the count must not move at all.
    const uint64_t before = BlockSegmentPostings::blocks_decoded_on_this_thread();
    size_t calls = 0;
    block_wand(std::move(scorers), bound_sum, [&](DocId, Score score) {
      ++calls;
      return score;
    });
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(BlockSegmentPostings::blocks_decoded_on_this_thread(), before);
  }
}

TEST_F(ZipfSegments, ADocumentScoringTheThresholdIsNotReported) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const BooleanQuery query = should_words({"w0", "w3", "w30"});
  const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
  std::vector<Match> every = all_matches(*weight, reader);
  std::sort(every.begin(), every.end(), [](const Match& a, const Match& b) { return a.score > b.score; });
  // The sixth best score becomes the threshold, so at most five documents lie strictly above it,
  // and fewer if others tie with the sixth.
  const Score threshold = every.at(5).score;
  std::vector<DocId> expected;
  for (const Match& match : every) {
    if (match.score > threshold) expected.push_back(match.doc);
  }
  // Back to document order, the order in which pruning is expected to report.
  std::sort(expected.begin(), expected.end());
  std::vector<DocId> reported;
  weight->for_each_pruning(threshold, reader, [&](DocId doc, Score) {
    reported.push_back(doc);
    // Returning the same value keeps the bar fixed, so the outcome does not depend on what was
    // reported before.
    return threshold;
  });
  EXPECT_EQ(reported, expected);
}

// A clause whose scorer is not a term scorer (it forwards to one).
class WrappedQuery final : public Query {
 public:
  explicit WrappedQuery(std::unique_ptr<Query> inner) : inner_(std::move(inner)) {}
  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<WrappedQuery>(inner_->clone()); }
  [[nodiscard]] std::string debug_format() const override { return "Wrapped"; }
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override {
    // The inner weight gets the same scoring mode, so the wrapper changes the type of the scorer
    // and not its results.
    return std::make_unique<Wrapped>(inner_->weight(scoring));
  }

 private:
  // Passes the cursor calls and the score straight on. Its own type is what matters: a check for
  // TermScorer fails on it.
  class Forward final : public Scorer {
   public:
    explicit Forward(std::unique_ptr<Scorer> inner) : inner_(std::move(inner)) {}
    DocId advance() override { return inner_->advance(); }
    DocId seek(DocId target) override { return inner_->seek(target); }
    [[nodiscard]] DocId doc() const override { return inner_->doc(); }
    [[nodiscard]] uint32_t size_hint() const override { return inner_->size_hint(); }
    [[nodiscard]] Score score() override { return inner_->score(); }

   private:
    std::unique_ptr<Scorer> inner_;
  };
  // Overrides just the scorer and the explanation, so its other operations are those of the base
  // class.
  class Wrapped final : public Weight {
   public:
    explicit Wrapped(std::unique_ptr<Weight> inner) : inner_(std::move(inner)) {}
    [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override {
      return std::make_unique<Forward>(inner_->scorer(reader, boost));
    }
    [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override {
      return inner_->explain(reader, doc);
    }

   private:
    std::unique_ptr<Weight> inner_;
  };
  std::unique_ptr<Query> inner_;
};

// With a threshold above every score, block-max WAND decodes no block beyond the first one
// of each list (decoded when the postings are opened); the plain loop decodes them all.
TEST_F(ZipfSegments, OnlyTermsWithFrequenciesTakeTheBlockWandRoute) {
  const Searcher searcher = index->searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  auto decodes_beyond_first_blocks = [&](const BooleanQuery& query) {
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
    // Read before pruning opens the postings, so the first block of each list falls inside the
    // count. With two clauses, the result is true from the third decoded block on.
    const uint64_t before = BlockSegmentPostings::blocks_decoded_on_this_thread();
    weight->for_each_pruning(1e30f, reader, [](DocId, Score score) { return score; });
    return BlockSegmentPostings::blocks_decoded_on_this_thread() - before > query.clauses().size();
  };
  EXPECT_FALSE(decodes_beyond_first_blocks(should_words({"w0", "w1"})));
  Clauses with_other;
  with_other.emplace_back(Occur::Should, content("w0"));
  // One clause of another scorer type is enough to send the whole query to the plain loop,
  // although w0 alone would qualify.
  with_other.emplace_back(Occur::Should, std::make_unique<WrappedQuery>(content("w1")));
  EXPECT_TRUE(decodes_beyond_first_blocks(BooleanQuery(std::move(with_other))));
  Clauses basic;
  // These clauses also ask for frequencies, through term(), yet terms of this field are expected
  // to take the plain loop.
  basic.emplace_back(Occur::Should, term(kKind, "k0"));
  basic.emplace_back(Occur::Should, term(kKind, "k1"));
  EXPECT_TRUE(decodes_beyond_first_blocks(BooleanQuery(std::move(basic))));
}

}  // namespace
}  // namespace kerrix
