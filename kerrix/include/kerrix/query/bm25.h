// BM25 relevance of one term (or phrase) in a document, from the term frequency and the
// document's fieldnorm id. All of it runs in 32-bit floats in a fixed order of operations
// (the library is compiled without contraction of multiply-adds), so scores are the same
// bits everywhere.
//
//   Bm25Weight weight = Bm25Weight::for_terms(searcher, {term});
//   Score s = weight.boost_by(2.0f).score(fieldnorm_id, term_freq);
//   Explanation why = weight.explain(fieldnorm_id, term_freq);
//
// A plain value, copied freely and shared between threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "kerrix/query/explanation.h"
#include "kerrix/schema/field_type.h"
#include "kerrix/schema/term.h"

namespace kerrix {

inline constexpr float K1 = 1.2f;   // term saturation
inline constexpr float B = 0.75f;   // length normalisation

// Collection-wide statistics. Each operation may throw KerrixError.
class Bm25StatisticsProvider {
 public:
  virtual ~Bm25StatisticsProvider() = default;
  // Tokens indexed in the field over the whole collection.
  [[nodiscard]] virtual uint64_t total_num_tokens(Field field) const = 0;
  [[nodiscard]] virtual uint64_t total_num_docs() const = 0;
  // Documents that hold the term.
  [[nodiscard]] virtual uint64_t doc_freq(const Term& term) const = 0;
};

class Bm25Weight {
 public:
  // `terms` is not empty and all its terms have one field (fatal otherwise). Throws the
  // provider's KerrixError unchanged.
  [[nodiscard]] static Bm25Weight for_terms(const Bm25StatisticsProvider& statistics, std::span<const Term> terms);
  // One term of `field`, its document frequency given by `doc_freq()`, called after the
  // collection's sizes are read (as `for_terms` reads the statistics).
  template <typename DocFreq>
  [[nodiscard]] static Bm25Weight for_one_term(const Bm25StatisticsProvider& statistics, Field field,
                                               DocFreq&& doc_freq) {
    const uint64_t total_num_tokens = statistics.total_num_tokens(field);
    const uint64_t total_num_docs = statistics.total_num_docs();
    // A collection without documents gives NaN; it has no segment to score either.
    const float average = static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);
    const uint64_t term_doc_freq = doc_freq();
    return for_one_term(term_doc_freq, total_num_docs, average);
  }
  // n documents holding the term among N; N >= n (fatal otherwise).
  [[nodiscard]] static Bm25Weight for_one_term(uint64_t term_doc_freq, uint64_t total_num_docs,
                                               float avg_field_length);
  [[nodiscard]] static Bm25Weight make(Explanation idf_explanation, float avg_field_length);

  // The same weight with its factor multiplied by `boost`.
  [[nodiscard]] Bm25Weight boost_by(Score boost) const;

  [[nodiscard]] Score score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const auto tf = static_cast<float>(term_freq);
    return weight_ * (tf / (norm_cache_[fieldnorm_id] + tf));
  }
  // The bound over every fieldnorm id and frequency: score(255, 2,013,265,944).
  [[nodiscard]] Score max_score() const;
  [[nodiscard]] Explanation explain(uint8_t fieldnorm_id, uint32_t term_freq) const;

  [[nodiscard]] Score weight() const { return weight_; }
  [[nodiscard]] const std::array<Score, 256>& norm_cache() const { return norm_cache_; }
  [[nodiscard]] float avg_field_length() const { return avg_field_length_; }
  [[nodiscard]] const std::shared_ptr<const Explanation>& idf_explanation() const { return idf_explanation_; }

 private:
  Bm25Weight() = default;

  // Shared so that a weight copied into every segment's scorer allocates nothing.
  std::shared_ptr<const Explanation> idf_explanation_;
  Score weight_ = 0;
  std::array<Score, 256> norm_cache_{};
  float avg_field_length_ = 0;
};

// ln(1 + (N - n + 0.5) / (n + 0.5)) in 32-bit floats (log1pf, exact for terms of nearly
// every document); N >= n (fatal otherwise).
[[nodiscard]] Score idf(uint64_t term_doc_freq, uint64_t total_num_docs);

}  // namespace kerrix
