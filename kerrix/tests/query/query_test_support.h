// Random corpora over the project schema, committed as test indexes, and a BM25 reference
// computed from the raw texts (the analyzer's tokens, the norm table and the collection
// statistics) without the engine's postings, weights or scorers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kerrix/collector/top_docs.h"
#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix/query/bm25.h"
#include "kerrix/reader/searcher.h"
#include "kerrix/tokenizer/tokenizer_manager.h"
#include "chunk_documents.h"
#include "project_schema.h"
#include "searcher_test_support.h"

namespace kerrix::testing {

using Hit = TopDocs::Hit;

inline std::vector<std::string> analyzer_tokens(const std::string& text) {
  static const TokenizerManager manager = TokenizerManager::with_builtin_analyzers();
  TextAnalyzer analyzer = *manager.get("default");
  std::vector<std::string> tokens;
  analyzer.token_stream(text)->process([&](const Token& token) { tokens.push_back(token.text); });
  return tokens;
}

// Segments of documents with a content text each (and a path "p<segment>-<doc>" and a
// kind "k<doc mod 3>"), some of them deleted.
struct Corpus {
  std::vector<std::vector<std::string>> contents;
  std::vector<std::vector<DocId>> deleted;

  [[nodiscard]] bool is_deleted(uint32_t segment, DocId doc) const {
    return std::find(deleted[segment].begin(), deleted[segment].end(), doc) != deleted[segment].end();
  }
};

// Words "w0", "w1", ... drawn with probability falling as 1 / (rank + 1); documents of 1
// to `max_len` words; about `delete_share` of the documents deleted.
inline Corpus zipf_corpus(std::mt19937& random, const std::vector<size_t>& segment_sizes, size_t vocabulary,
                          size_t max_len, double delete_share) {
  std::vector<double> weights;
  for (size_t rank = 0; rank < vocabulary; ++rank) weights.push_back(1.0 / static_cast<double>(rank + 1));
  std::discrete_distribution<size_t> word(weights.begin(), weights.end());
  std::uniform_int_distribution<size_t> length(1, max_len);
  std::bernoulli_distribution deleted(delete_share);
  Corpus corpus;
  for (size_t size : segment_sizes) {
    std::vector<std::string> contents;
    std::vector<DocId> dead;
    for (size_t doc = 0; doc < size; ++doc) {
      std::string text;
      for (size_t n = length(random); n > 0; --n) text += "w" + std::to_string(word(random)) + " ";
      contents.push_back(text);
      if (deleted(random)) dead.push_back(static_cast<DocId>(doc));
    }
    corpus.contents.push_back(std::move(contents));
    corpus.deleted.push_back(std::move(dead));
  }
  return corpus;
}

// The corpus committed over the project schema, one segment per list.
struct CorpusIndex : CommittedIndex {
  explicit CorpusIndex(const Corpus& corpus) : CommittedIndex(testing_support::project_schema()) {
    std::vector<Segment> segments;
    for (uint32_t s = 0; s < corpus.contents.size(); ++s) {
      std::vector<OwnedDocument> documents;
      for (size_t d = 0; d < corpus.contents[s].size(); ++d) {
        OwnedDocument document;
        document.add(kChunkId, OwnedValue::u64(s * 1'000'000 + d));
        document.add_text(kContent, corpus.contents[s][d]);
        document.add_text(kPath, "p" + std::to_string(s) + "-" + std::to_string(d));
        document.add_text(kKind, "k" + std::to_string(d % 3));
        documents.push_back(std::move(document));
      }
      const Segment segment = add_segment(documents);
      segments.push_back(corpus.deleted[s].empty() ? segment : delete_documents(segment, corpus.deleted[s], 7));
    }
    commit(segments, 7);
  }
  [[nodiscard]] Searcher searcher() const { return manual_reader().searcher(); }
};

// A corpus with its index, made once for the tests of a suite that share it.
struct SharedCorpus {
  explicit SharedCorpus(Corpus made) : corpus(std::move(made)), index(corpus) {}
  Corpus corpus;
  CorpusIndex index;
};

// BM25 of the content field computed from the raw texts.
class Bm25Reference {
 public:
  explicit Bm25Reference(const Corpus& corpus) : corpus_(corpus) {
    for (const auto& segment : corpus.contents) {
      std::vector<std::map<std::string, uint32_t>> freqs;
      std::vector<uint32_t> lengths;
      for (const std::string& text : segment) {
        const std::vector<std::string> tokens = analyzer_tokens(text);
        std::map<std::string, uint32_t> counts;
        for (const std::string& token : tokens) ++counts[token];
        for (const auto& [token, count] : counts) ++doc_freq_[token];
        total_tokens_ += tokens.size();
        ++total_docs_;
        freqs.push_back(std::move(counts));
        lengths.push_back(static_cast<uint32_t>(tokens.size()));
      }
      freqs_.push_back(std::move(freqs));
      lengths_.push_back(std::move(lengths));
    }
  }

  // The term's score in the document; 0 when it lacks the term.
  [[nodiscard]] float term_score(const std::string& word, uint32_t segment, DocId doc) const {
    const auto& counts = freqs_[segment][doc];
    const auto found = counts.find(word);
    if (found == counts.end()) return 0.0f;
    const auto n = static_cast<float>(doc_freq_.at(word));
    const auto big_n = static_cast<float>(total_docs_ - doc_freq_.at(word));
    const float idf = std::log1p((big_n + 0.5f) / (n + 0.5f));
    const float weight = idf * (1.0f + K1);
    const float average = static_cast<float>(total_tokens_) / static_cast<float>(total_docs_);
    const auto length = static_cast<float>(id_to_fieldnorm(fieldnorm_to_id(lengths_[segment][doc])));
    const float norm = ((length * B) / average + (1.0f - B)) * K1;
    const auto tf = static_cast<float>(found->second);
    return weight * (tf / (norm + tf));
  }

  // The alive documents holding any of the words, scored with the sum of their terms,
  // best first, equal scores by address.
  [[nodiscard]] std::vector<Hit> top_k(const std::vector<std::string>& words, size_t k) const {
    std::vector<Hit> hits;
    for (uint32_t s = 0; s < freqs_.size(); ++s) {
      for (DocId d = 0; d < freqs_[s].size(); ++d) {
        if (corpus_.is_deleted(s, d)) continue;
        float sum = 0.0f;
        bool matches = false;
        for (const std::string& word : words) {
          matches = matches || freqs_[s][d].contains(word);
          sum += term_score(word, s, d);
        }
        if (matches) hits.push_back({sum, DocAddress{s, d}});
      }
    }
    return best_first(std::move(hits), k);
  }

  // Best first, equal scores by ascending address; the first k.
  [[nodiscard]] static std::vector<Hit> best_first(std::vector<Hit> hits, size_t k) {
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
      if (a.first != b.first) return a.first > b.first;
      return a.second < b.second;
    });
    if (hits.size() > k) hits.resize(k);
    return hits;
  }

 private:
  const Corpus& corpus_;
  std::vector<std::vector<std::map<std::string, uint32_t>>> freqs_;
  std::vector<std::vector<uint32_t>> lengths_;
  std::map<std::string, uint64_t> doc_freq_;
  uint64_t total_tokens_ = 0;
  uint64_t total_docs_ = 0;
};

// Distance in units in the last place between two finite floats of one sign.
inline uint32_t ulp_distance(float a, float b) {
  const auto x = std::bit_cast<int32_t>(a);
  const auto y = std::bit_cast<int32_t>(b);
  return static_cast<uint32_t>(x > y ? x - y : y - x);
}

// The weight's top k over the searcher by exhaustive scoring (`for_each`), deleted
// documents left out.
inline std::vector<Hit> exhaustive_top_k(const Searcher& searcher, const Query& query, size_t k) {
  const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(searcher));
  std::vector<Hit> hits;
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    const SegmentReader& reader = searcher.segment_reader(s);
    weight->for_each(reader, [&](DocId doc, Score score) {
      if (reader.is_alive(doc)) hits.push_back({score, DocAddress{s, doc}});
    });
  }
  return Bm25Reference::best_first(std::move(hits), k);
}

inline std::vector<Hit> pruned_top_k(const Searcher& searcher, const Query& query, size_t k) {
  return searcher.search(query, TopDocs(k, 0));
}

// The same hits up to `ulps` per score: equal lengths, scores rank by rank within the
// tolerance, and a hit found by one side only scores within it of the last hit.
inline void expect_same_hits_within(const std::vector<Hit>& actual, const std::vector<Hit>& expected, uint32_t ulps) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_LE(ulp_distance(actual[i].first, expected[i].first), ulps) << "rank " << i;
  }
  auto check_side = [&](const std::vector<Hit>& side, const std::vector<Hit>& other) {
    std::map<DocAddress, Score> scores;
    for (const Hit& hit : other) scores[hit.second] = hit.first;
    for (const Hit& hit : side) {
      const auto found = scores.find(hit.second);
      const Score reference = found != scores.end() ? found->second : other.back().first;
      EXPECT_LE(ulp_distance(hit.first, reference), ulps)
          << "doc " << hit.second.segment_ord << "/" << hit.second.doc_id << (found == scores.end() ? " only here" : "");
    }
  };
  if (actual.empty()) return;
  check_side(actual, expected);
  check_side(expected, actual);
}

}  // namespace kerrix::testing
