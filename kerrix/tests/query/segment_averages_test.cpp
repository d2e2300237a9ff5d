// Top-k searches over segments whose average field lengths differ widely: the searcher
// scores with the collection's average, each segment was written under its own, and the
// blocks a search skips must still hold no document better than the hits it returns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kerrix/query/boolean_query/boolean_query.h"
#include "kerrix/query/term_query/term_query.h"
#include "query_test_support.h"

namespace kerrix {
namespace {

using testing::Bm25Reference;
using testing::Corpus;
using testing::CorpusIndex;
using testing::Hit;
using testing::kContent;

std::unique_ptr<Query> content_term(const std::string& word) {
  return std::make_unique<TermQuery>(Term::from_field_text(kContent, word), IndexRecordOption::WithFreqs);
}

std::unique_ptr<Query> any_of(const std::vector<std::string>& words) {
  std::vector<BooleanQuery::Clause> clauses;
  for (const std::string& word : words) clauses.emplace_back(Occur::Should, content_term(word));
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

std::string repeated(const std::string& word, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += word + " ";
  return text;
}

// 300 short documents where the best one for "t" is long under the segment's own average,
// then one very long document that raises the collection's average far above it. With a
// `companion` word, each document holds it as often as "t".
Corpus short_then_one_long(const std::string& companion = "") {
  const std::string with = companion.empty() ? "" : companion + " ";
  std::vector<std::string> first;
  for (size_t doc = 0; doc < 300; ++doc) first.push_back("t " + with + (doc < 10 ? "x x x" : "x x x x"));
  first[200] = "t t t " + with + with + with;
  for (size_t word = companion.empty() ? 0 : 3; word < 37; ++word) first[200] += " o" + std::to_string(word);
  return Corpus{{first, {repeated("y", 200'000)}}, {{}, {}}};
}

// Many short documents and a few very long ones over one small vocabulary, in separate
// segments, some documents deleted.
Corpus short_and_long_segments(uint32_t seed) {
  std::mt19937 random(seed);
  const Corpus short_docs = testing::zipf_corpus(random, {1500, 900}, 12, 6, 0.05);
  const Corpus long_docs = testing::zipf_corpus(random, {25}, 12, 3000, 0.05);
  Corpus corpus = short_docs;
  corpus.contents.insert(corpus.contents.begin() + 1, long_docs.contents.front());
  corpus.deleted.insert(corpus.deleted.begin() + 1, long_docs.deleted.front());
  return corpus;
}

// Short documents holding each of "a" to "d" at most once, a few longer ones repeating
// them among other words, then a segment of very long documents of other words only.
Corpus repeats_among_short_documents(uint32_t seed) {
  std::mt19937 random(seed);
  Corpus corpus{{{}, {}}, {{}, {}}};
  for (DocId doc = 0; doc < 1200; ++doc) {
    const bool repeats = random() % 30 == 0;
    std::string text;
    for (const char* word : {"a", "b", "c", "d"}) {
      if (random() % 3 != 0) text += repeated(word, repeats ? 2 + random() % 3 : 1);
    }
    for (size_t n = repeats ? 20 + random() % 20 : random() % 3; n > 0; --n) text += "f" + std::to_string(random() % 50) + " ";
    corpus.contents[0].push_back(text);
    if (random() % 20 == 0) corpus.deleted[0].push_back(doc);
  }
  for (size_t doc = 0; doc < 3; ++doc) {
    std::string text;
    for (size_t n = 20'000 + random() % 40'000; n > 0; --n) text += "g" + std::to_string(random() % 100) + " ";
    corpus.contents[1].push_back(text);
  }
  return corpus;
}

void expect_best_of_all_hits(const Corpus& corpus, const std::vector<std::vector<std::string>>& queries) {
  const CorpusIndex index(corpus);
  const Searcher searcher = index.searcher();
  const Bm25Reference reference(corpus);
  for (const std::vector<std::string>& words : queries) {
    const std::unique_ptr<Query> query = words.size() == 1 ? content_term(words.front()) : any_of(words);
    for (const size_t k : {1u, 2u, 10u, 200u}) {
      std::string label;
      for (const std::string& word : words) label += word + " ";
      SCOPED_TRACE(label + "k=" + std::to_string(k));
      const std::vector<Hit> expected = reference.top_k(words, k);
      testing::expect_same_hits_within(testing::pruned_top_k(searcher, *query, k), expected, words.size() == 1 ? 0 : 4);
    }
  }
}

TEST(SegmentAverages, AShortSegmentBesideOneLongDocumentGivesItsBestDocumentFirst) {
  for (const std::string companion : {"", "u"}) {
    const Corpus corpus = short_then_one_long(companion);
    const CorpusIndex index(corpus);
    const Searcher searcher = index.searcher();
    const std::unique_ptr<Query> query = companion.empty() ? content_term("t") : any_of({"t", companion});
    for (const size_t k : {1u, 2u}) {
      const std::vector<Hit> hits = testing::pruned_top_k(searcher, *query, k);
      ASSERT_EQ(hits.size(), k);
      EXPECT_EQ(hits.front().second, (DocAddress{0, 200})) << companion << " k=" << k;
    }
  }
  expect_best_of_all_hits(short_then_one_long(), {{"t"}, {"t", "x"}});
  expect_best_of_all_hits(short_then_one_long("u"), {{"t", "u"}});
}

TEST(SegmentAverages, ShortAndLongSegmentsGiveTheBestOfAllHits) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_best_of_all_hits(short_and_long_segments(seed), {{"w0"}, {"w1"}, {"w4"}, {"w11"}, {"w0", "w1"}, {"w0", "w2"},
                                                            {"w1", "w2"}, {"w2", "w5", "w9"}, {"w3", "w10"}});
  }
}

TEST(SegmentAverages, RepeatsAmongShortDocumentsBesideLongOnesGiveTheBestOfAllHits) {
  for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    expect_best_of_all_hits(repeats_among_short_documents(seed),
                            {{"a"}, {"b"}, {"a", "b"}, {"b", "d"}, {"a", "c", "d"}, {"a", "b", "c", "d"}});
  }
}

}  // namespace
}  // namespace kerrix
