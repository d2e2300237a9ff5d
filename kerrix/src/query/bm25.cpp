/*
 * Computes BM25 term weights and explains the scores they give. make folds the idf and K1 + 1 into
 * weight_ and precomputes one length norm for each fieldnorm id, so the length formula need not
 * run for each doc. The norms depend on the average field length, so a weight fits only the
 * statistics it was built from.
 */
#include "kerrix/query/bm25.h"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

namespace {
constexpr float kOnePlusK1 = 1.0f + K1;  // the float nearest 2.2
constexpr float kOneMinusB = 1.0f - B;
constexpr uint32_t kMaxTermFreq = 2'013'265'944;
}  // namespace

Score idf(uint64_t term_doc_freq, uint64_t total_num_docs) {
  // The subtraction below is unsigned and would wrap if the term had more docs than there are in
  // total.
  if (total_num_docs < term_doc_freq) kerrix_common::fatal(fmt::format("{} >= {}", total_num_docs, term_doc_freq));
  const float x = (static_cast<float>(total_num_docs - term_doc_freq) + 0.5f) /
                  (static_cast<float>(term_doc_freq) + 0.5f);
  // The 1 added inside the log keeps the result above zero even for a term found in all docs. With
  // N = 10 and n = 1, x is 9.5 / 1.5 = 6.33 and the idf about 1.99.
  return log1pf(x);
}

Bm25Weight Bm25Weight::for_terms(const Bm25StatisticsProvider& statistics, std::span<const Term> terms) {
  if (terms.empty()) kerrix_common::fatal("Bm25 requires at least one term");
  const Field field = terms.front().field();
  for (const Term& term : terms) {
    if (term.field() != field) kerrix_common::fatal("All terms must belong to the same field.");
  }
  if (terms.size() == 1) return for_one_term(statistics, field, [&] { return statistics.doc_freq(terms.front()); });
  const uint64_t total_num_tokens = statistics.total_num_tokens(field);
  const uint64_t total_num_docs = statistics.total_num_docs();
  const float average = static_cast<float>(total_num_tokens) / static_cast<float>(total_num_docs);
  float idf_sum = 0.0f;
  // A term listed twice adds its idf twice.
  for (const Term& term : terms) idf_sum += idf(statistics.doc_freq(term), total_num_docs);
  return make(Explanation("idf", idf_sum), average);
}

Bm25Weight Bm25Weight::for_one_term(uint64_t term_doc_freq, uint64_t total_num_docs, float avg_field_length) {
  Explanation explanation("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))",
                          idf(term_doc_freq, total_num_docs));
  explanation.add_constant("n, number of docs containing this term", static_cast<float>(term_doc_freq));
  explanation.add_constant("N, total number of docs", static_cast<float>(total_num_docs));
  return make(std::move(explanation), avg_field_length);
}

Bm25Weight Bm25Weight::make(Explanation idf_explanation, float avg_field_length) {
  Bm25Weight weight;
  weight.weight_ = idf_explanation.value() * kOnePlusK1;
  for (size_t id = 0; id < weight.norm_cache_.size(); ++id) {
    const auto length = static_cast<float>(FIELD_NORMS_TABLE[id]);
    // The part of the denominator that does not depend on the term frequency. A field of average
    // length gets K1, apart from rounding; longer fields get more and so score lower.
    weight.norm_cache_[id] = ((length * B) / avg_field_length + kOneMinusB) * K1;
  }
  weight.idf_explanation_ = std::make_shared<const Explanation>(std::move(idf_explanation));
  weight.avg_field_length_ = avg_field_length;
  return weight;
}

Bm25Weight Bm25Weight::boost_by(Score boost) const {
  // Only weight_ changes; the copy shares the idf explanation, which still shows the unboosted
  // value.
  Bm25Weight boosted = *this;
  boosted.weight_ = weight_ * boost;
  return boosted;
}

Score Bm25Weight::max_score() const {
  return score(255, kMaxTermFreq);
}

Explanation Bm25Weight::explain(uint8_t fieldnorm_id, uint32_t term_freq) const {
  const auto tf = static_cast<float>(term_freq);
  // For a field of average length and a frequency of 1 the ratio is 1 / 2.2, which the K1 + 1
  // inside weight_ cancels, leaving the idf times any boost.
  const float ratio = tf / (tf + norm_cache_[fieldnorm_id]);
  Explanation explanation("TermQuery, product of...", weight_ * ratio);
  explanation.add_constant("(K1+1)", kOnePlusK1);
  if (idf_explanation_) explanation.add_detail(*idf_explanation_);
  Explanation tf_explanation("freq / (freq + k1 * (1 - b + b * dl / avgdl))", ratio);
  tf_explanation.add_constant("freq, occurrences of term within document", tf);
  tf_explanation.add_constant("k1, term saturation parameter", K1);
  tf_explanation.add_constant("b, length normalization parameter", B);
  // Decoded from the one-byte id, so it can differ from the exact length.
  tf_explanation.add_constant("dl, length of field", static_cast<float>(id_to_fieldnorm(fieldnorm_id)));
  tf_explanation.add_constant("avgdl, average length of field", avg_field_length_);
  explanation.add_detail(std::move(tf_explanation));
  return explanation;
}

}  // namespace kerrix
