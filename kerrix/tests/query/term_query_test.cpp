/*
 * Checks term queries from the weight down to single blocks of postings: exact BM25 scores,
 * counts, explanations, pruned top-k searches, deletes and damaged data. A query makes a weight
 * from a searcher or schema, and the weight then opens scorers for one segment at a time. Results
 * are compared with hand-computed numbers, a brute-force reference or an unpruned search. Tests
 * about skipped blocks read the thread's counter of decoded blocks before and after a call, so
 * nothing else may open postings in between.
 */
#include "kerrix/query/term_query/term_query.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <random>

#include "kerrix/postings/block_segment_postings.h"
#include "kerrix/indexer/index_writer.h"
#include "kerrix/query/boolean_query/block_wand.h"
#include "damaged_postings.h"
#include "query_test_support.h"

namespace kerrix {
namespace {

using testing::Bm25Reference;
using testing::CorpusIndex;
using testing::error_of;
using testing::Hit;
using testing::kContent;

TermQuery content_term(const std::string& word) {
  return TermQuery(Term::from_field_text(kContent, word), IndexRecordOption::WithFreqs);
}

// One segment of the given contents (no signatures).
testing::Corpus contents(std::vector<std::string> texts, std::vector<DocId> deleted = {}) {
  return testing::Corpus{{std::move(texts)}, {std::move(deleted)}};
}

TEST(TermQueryTest, ScoresByHandComputedBm25) {
  const testing::Corpus corpus = contents({"a b", "a", "c"});
  const CorpusIndex index(corpus);
  const Searcher searcher = index.searcher();
  EXPECT_EQ(idf(2, 3), 0.47000366f);  // log1pf(0.6f)
  const std::vector<Hit> hits = testing::pruned_top_k(searcher, content_term("a"), 10);
  ASSERT_EQ(hits.size(), 2u);
  // With k1 = 1.2, b = 0.75 and an average length of 4 / 3, doc 1 has length 1 and scores 0.47 *
  // 2.2 / (1 + 1.2 * (0.25 + 0.75 * 0.75)) = 0.47 * 2.2 / 1.975, about 0.5235. Doc 0 has length 2,
  // so its divisor is 2.65 and its score about 0.3902. The shorter document therefore comes first.
  EXPECT_EQ(hits[0], (Hit{0.52354836f, DocAddress{0, 1}}));
  EXPECT_EQ(hits[1], (Hit{0.39019167f, DocAddress{0, 0}}));
}

TEST(TermQueryTest, ATermOnAFieldWithoutIndexIsRefused) {
  SchemaBuilder builder;
  builder.add_field({"content", FieldType::text({.indexing = TextFieldIndexing{.record = IndexRecordOption::WithFreqs}})});
  const Field stored = builder.add_field({"chunk_x", FieldType::text({.stored = true})});
  const Schema schema = std::move(builder).build();
  const TermQuery query(Term::from_field_text(stored, "x"), IndexRecordOption::WithFreqs);
  // Building the query succeeds, since it is given no schema; the field is checked when the weight
  // is made, even without scoring.
  const KerrixError error = error_of([&] { (void)query.weight(EnableScoring::disabled_from_schema(schema)); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*error.text(), "Field \"chunk_x\" is not indexed.");
}

TEST(TermQueryTest, WithoutScoringTheWeightReadsDocIdsOnlyAndNoStatistics) {
  const CorpusIndex index(contents({"a b", "a"}));
  const Searcher searcher = index.searcher();
  // Positions are requested so that the two weights differ: the scored one keeps the requested
  // option, while the unscored one drops to Basic.
  const TermQuery query(Term::from_field_text(kContent, "a"), IndexRecordOption::WithFreqsAndPositions);
  const TermWeight scored = query.specialized_weight(EnableScoring::enabled_from_searcher(searcher));
  EXPECT_TRUE(scored.scoring_enabled());
  EXPECT_EQ(scored.index_record_option(), IndexRecordOption::WithFreqsAndPositions);
  const TermWeight unscored = query.specialized_weight(EnableScoring::disabled_from_searcher(searcher));
  EXPECT_FALSE(unscored.scoring_enabled());
  EXPECT_EQ(unscored.index_record_option(), IndexRecordOption::Basic);
  EXPECT_EQ(unscored.term(), query.term());
  // "<no score>": weight 2.2, norms for an average length of 1, every field length 1.
  const Explanation explanation = unscored.explain(searcher.segment_reader(0), 0);
  EXPECT_EQ(explanation.details()->at(1).description(), "<no score>");
  // Doc 0 has two words but is scored as length 1, so BM25 gives 2.2 * 1 / (1 + 1.2) = 1.
  EXPECT_EQ(explanation.value(), Bm25Weight::make(Explanation("<no score>", 1.0f), 1.0f).score(1, 1));
}

TEST(TermQueryTest, ATermAbsentFromTheSegmentMatchesNothing) {
  const CorpusIndex index(contents({"a b", "a"}));
  const Searcher searcher = index.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const std::unique_ptr<Weight> weight = content_term("zzz").weight(EnableScoring::enabled_from_searcher(searcher));
  EXPECT_EQ(weight->scorer(reader, 1.0f)->doc(), TERMINATED);
  EXPECT_EQ(weight->count(reader), 0u);
  std::vector<size_t> batches;
  weight->for_each_no_score(reader, [&](std::span<const DocId> docs) { batches.push_back(docs.size()); });
  // The callback still runs once with an empty span, so a caller must accept a batch of zero
  // documents.
  EXPECT_EQ(batches, std::vector<size_t>{0});
  size_t calls = 0;
  // A threshold of -1 lies below any BM25 score, so the absence of calls comes from the missing
  // term and not from pruning.
  weight->for_each_pruning(-1.0f, reader, [&](DocId, Score) { return static_cast<Score>(++calls); });
  EXPECT_EQ(calls, 0u);
}

// The weight keeps the term's entries of its searcher's segments; a segment of another
// searcher is looked up in that segment's own dictionary.
TEST(TermQueryTest, AScorerOfASegmentOutsideTheWeightsSearcherLooksTheTermUpThere) {
  const CorpusIndex own(contents({"b", "b", "a b"}));
  const CorpusIndex other(contents({"c", "a", "c", "a c"}));
  const Searcher own_searcher = own.searcher();
  const Searcher other_searcher = other.searcher();
  const std::unique_ptr<Weight> weight = content_term("a").weight(EnableScoring::enabled_from_searcher(own_searcher));
  for (const auto& [searcher, expected] :
       {std::pair{&own_searcher, std::vector<DocId>{2}}, std::pair{&other_searcher, std::vector<DocId>{1, 3}}}) {
    const std::unique_ptr<Scorer> scorer = weight->scorer(searcher->segment_reader(0), 1.0f);
    std::vector<DocId> docs;
    for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) docs.push_back(doc);
    EXPECT_EQ(docs, expected);
  }
}

TEST(TermQueryTest, CountReadsTheDocFrequencyWithoutDeletesAndTheAliveDocumentsWithThem) {
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(i % 3 == 0 ? "x y" : "y");
  for (const bool with_deletes : {false, true}) {
    // Doc 4 holds only "y", so four deletions lower the count by three: the result depends on the
    // alive matches, not on the number of deletes.
    const std::vector<DocId> deleted = with_deletes ? std::vector<DocId>{0, 3, 4, 999} : std::vector<DocId>{};
    const CorpusIndex index(contents(texts, deleted));
    const Searcher searcher = index.searcher();
    const SegmentReader& reader = searcher.segment_reader(0);
    const std::unique_ptr<Weight> weight = content_term("x").weight(EnableScoring::disabled_from_searcher(searcher));
    const uint64_t decoded_before = BlockSegmentPostings::blocks_decoded_on_this_thread();
    const uint32_t count = weight->count(reader);
    const uint64_t decoded = BlockSegmentPostings::blocks_decoded_on_this_thread() - decoded_before;
    // The document frequency stored for the term is enough while nothing is deleted. It still
    // includes deleted documents, so with deletes the postings have to be read to find the alive
    // ones.
    if (with_deletes) {
      EXPECT_EQ(count, 334u - 3u);  // 0, 3 and 999 held "x"
      EXPECT_GT(decoded, 0u);
    } else {
      EXPECT_EQ(count, 334u);
      EXPECT_EQ(decoded, 0u);
    }
  }
}

TEST(TermQueryTest, ExplainsMatchesAndRefusesOtherDocuments) {
  const CorpusIndex index(contents({"c", "a b", "a", "c"}));
  const Searcher searcher = index.searcher();
  const TermQuery query = content_term("a");
  const Explanation explanation = query.explain(searcher, DocAddress{0, 2});
  EXPECT_EQ(explanation.description(), "TermQuery, product of...");
  // Doc 2 is the shortest text with the term and so the top hit, which lets its explained value be
  // compared with the first search score.
  EXPECT_EQ(explanation.value(), testing::pruned_top_k(searcher, query, 1).at(0).first);
  ASSERT_TRUE(explanation.context().has_value());
  EXPECT_EQ(*explanation.context(), std::vector<std::string>{"Term=" + query.term().debug_string()});
  // Doc 0 lies before the first match, doc 3 lacks the term.
  for (const DocId doc : {0u, 3u}) {
    const KerrixError error = error_of([&] { (void)query.explain(searcher, DocAddress{0, doc}); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    EXPECT_EQ(*error.text(), "Document #(" + std::to_string(doc) + ") does not match");
  }
}

TEST(TermQueryTest, ScoringDisabledFindsTheSameDocuments) {
  std::mt19937 random(5);
  const testing::Corpus corpus = testing::zipf_corpus(random, {700}, 30, 12, 0.0);
  const CorpusIndex index(corpus);
  const Searcher searcher = index.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  for (const char* word : {"w0", "w3", "w17"}) {
    const TermQuery query = content_term(word);
    std::vector<DocId> scored;
    query.weight(EnableScoring::enabled_from_searcher(searcher))->for_each(reader, [&](DocId doc, Score) {
      scored.push_back(doc);
    });
    std::vector<DocId> unscored;
    query.weight(EnableScoring::disabled_from_searcher(searcher))
        ->for_each_no_score(reader, [&](std::span<const DocId> docs) { unscored.insert(unscored.end(), docs.begin(), docs.end()); });
    // Two empty lists would also be equal, so this makes sure that the word occurs at all.
    EXPECT_FALSE(scored.empty());
    EXPECT_EQ(scored, unscored) << word;
  }
}

// Three segments with lists over many blocks and random deletes.
const testing::SharedCorpus& random_corpus() {
  // The static is built on first use and then kept, so the tests share one index. It is const
  // because a change made by one test would reach the others.
  static const testing::SharedCorpus shared = [] {
    std::mt19937 random(11);
    return testing::SharedCorpus(testing::zipf_corpus(random, {2500, 1700, 900}, 300, 40, 0.08));
  }();
  return shared;
}

TEST(RandomCorpus, SingleTermTopKEqualsTheBruteForceReferenceBitForBit) {
  const testing::SharedCorpus& shared = random_corpus();
  const Searcher searcher = shared.index.searcher();
  const Bm25Reference reference(shared.corpus);
  for (const char* word : {"w0", "w1", "w5", "w40", "w299"}) {
    for (const size_t k : {1u, 10u, 200u}) {
      // The scores are compared for equality, not within a tolerance, so even a changed order of
      // float operations in the scorer can fail this test.
      EXPECT_EQ(testing::pruned_top_k(searcher, content_term(word), k), reference.top_k({word}, k))
          << word << " k=" << k;
    }
  }
}

// Both sides search the same index with the same query, so a difference here points at pruning,
// whereas the reference test above can also fail on the scoring itself.
TEST(RandomCorpus, PruningGivesTheTopKOfExhaustiveScoring) {
  const testing::SharedCorpus& shared = random_corpus();
  const Searcher searcher = shared.index.searcher();
  for (const char* word : {"w0", "w2", "w9", "w77"}) {
    for (const size_t k : {1u, 10u, 200u}) {
      const TermQuery query = content_term(word);
      EXPECT_EQ(testing::pruned_top_k(searcher, query, k), testing::exhaustive_top_k(searcher, query, k))
          << word << " k=" << k;
    }
  }
}

TEST(RandomCorpus, AThresholdAboveEveryBoundDecodesNoBlockAndReportsNothing) {
  const testing::SharedCorpus& shared = random_corpus();
  const Searcher searcher = shared.index.searcher();
  const std::unique_ptr<Weight> weight = content_term("w0").weight(EnableScoring::enabled_from_searcher(searcher));
  const auto* term_weight = dynamic_cast<const TermWeight*>(weight.get());
  ASSERT_NE(term_weight, nullptr);
  for (const SegmentReader& reader : searcher.segment_readers()) {
    // The largest of the list's bound and its blocks' bounds, read from the skip entries.
    TermScorer walker = term_weight->specialized_scorer(reader, 1.0f);
    Score bound = walker.max_score();
    // Seeking to last + 1 moves on to the block that can hold the next doc, so each turn covers
    // one block. The walk stops once the block's last doc is reported as TERMINATED.
    for (DocId last = walker.last_doc_in_block(); last != TERMINATED; last = walker.last_doc_in_block()) {
      bound = std::max(bound, walker.block_max_score());
      walker.shallow_seek(last + 1);
    }
    // A block holds 128 docs, so more than 512 means at least five blocks, and decoding just one
    // of them shows that the others were skipped.
    ASSERT_GT(reader.inverted_index(kContent)->doc_freq(Term::from_field_text(kContent, "w0")), 512u);
    // Opening the postings decodes their first block; pruning decodes nothing more.
    const uint64_t before = BlockSegmentPostings::blocks_decoded_on_this_thread();
    size_t calls = 0;
    // nextafter gives the smallest float above the bound, the tightest threshold that should still
    // shut out every document.
    weight->for_each_pruning(std::nextafter(bound, 1e9f), reader, [&](DocId, Score s) {
      ++calls;
      return s;
    });
    // The walker above opened the postings too, but before the counter was read, so the single
    // block counted here belongs to for_each_pruning.
    EXPECT_EQ(BlockSegmentPostings::blocks_decoded_on_this_thread() - before, 1u);
    EXPECT_EQ(calls, 0u);
  }
}

TEST(RandomCorpus, PruningPassesOnlyScoresAboveTheThreshold) {
  const testing::SharedCorpus& shared = random_corpus();
  const Searcher searcher = shared.index.searcher();
  const SegmentReader& reader = searcher.segment_reader(0);
  const std::unique_ptr<Weight> weight = content_term("w1").weight(EnableScoring::enabled_from_searcher(searcher));
  std::vector<Score> all;
  weight->for_each(reader, [&](DocId, Score score) { all.push_back(score); });
  std::sort(all.begin(), all.end());
  // The median leaves at least one score equal to the threshold, which the strict comparison must
  // keep out.
  const Score threshold = all[all.size() / 2];
  size_t expected = 0;
  for (const Score score : all) expected += score > threshold ? 1 : 0;
  size_t passed = 0;
  weight->for_each_pruning(threshold, reader, [&](DocId, Score score) {
    EXPECT_GT(score, threshold);
    ++passed;
    // The returned value is the threshold from here on; giving back the same one keeps it fixed,
    // so the number of calls can be compared with a plain count of higher scores.
    return threshold;
  });
  EXPECT_EQ(passed, expected);
}

TEST(TermQueryTest, DeletingByChunkIdRemovesExactlyThatChunkAtTheNextCommit) {
  testing::TempIndex temp(testing_support::project_schema());
  IndexWriter writer(temp.index, 50'000'000, 1);
  for (uint64_t id = 0; id < 300; ++id) writer.add_document(testing::chunk(id));
  writer.commit();
  // With manual reload the reader stays on the first commit until reload() is called, so both the
  // second commit and the reload are needed before the deletion shows.
  IndexReader reader = IndexReaderBuilder(temp.index).reload_policy(ReloadPolicy::Manual).try_into();
  auto chunk_id = [](uint64_t id) { return TermQuery(Term::from_field_u64(testing::kChunkId, id), IndexRecordOption::Basic); };
  writer.delete_query(chunk_id(41));
  EXPECT_EQ(chunk_id(41).count(reader.searcher()), 1u);  // not before the commit
  writer.commit();
  reader.reload();
  const Searcher searcher = reader.searcher();
  EXPECT_EQ(searcher.num_docs(), 299u);
  // Each id is counted, because deleting a wrong chunk would also leave a total of 299.
  for (uint64_t id = 0; id < 300; ++id) EXPECT_EQ(chunk_id(id).count(searcher), id == 41 ? 0u : 1u) << id;
}

// Docs 5 to 260 in two blocks of doc ids only; with `damaged`, the second skip entry names
// a last doc the block does not end on.
TermScorer two_block_scorer(bool damaged) {
  return TermScorer(testing::two_block_postings(damaged), FieldNormReader::constant(300, 1),
                    Bm25Weight::for_one_term(256, 300, 1.0f));
}

TEST(TermScorerTest, DamagedPostingsFailTheSearchInsteadOfEndingItEarly) {
  TermScorer healthy = two_block_scorer(false);
  uint32_t docs = 0;
  for (DocId doc = healthy.doc(); doc != TERMINATED; doc = healthy.advance()) ++docs;
  EXPECT_EQ(docs, 256u);
  EXPECT_NO_THROW(check_postings_intact(healthy));

  TermScorer damaged = two_block_scorer(true);
  docs = 0;
  // The damaged list yields its first 128 docs and then reports TERMINATED, which looks like a
  // normal end. Code that loops over a scorer must therefore call check_postings_intact
  // afterwards, or the second block is lost without an error.
  for (DocId doc = damaged.doc(); doc != TERMINATED; doc = damaged.advance()) ++docs;
  EXPECT_EQ(docs, 128u);
  EXPECT_EQ(error_of([&] { check_postings_intact(damaged); }).kind(), KerrixError::Kind::DataCorruption);

  std::vector<TermScorer> scorers;
  scorers.push_back(two_block_scorer(false));
  scorers.push_back(two_block_scorer(true));
  // block_wand has to raise the error itself, with no separate check by the caller. The callback
  // hands back the threshold of -1 each time, so no score is too low to pass and the search runs
  // on to the damaged block.
  const KerrixError error =
      error_of([&] { block_wand(std::move(scorers), -1.0f, [](DocId, Score) { return -1.0f; }); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::DataCorruption);
}

}  // namespace
}  // namespace kerrix
