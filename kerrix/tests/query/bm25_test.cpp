/*
 * Pins down BM25 scoring to the bit: the idf, the length normalization, the final score, the upper
 * bound on scores and the explanation trees. Weights are built either straight from document
 * counts and an average length, or from terms through a fake statistics provider, and the two
 * routes must agree. Expected values are recomputed here in float with the same order of
 * operations, because another order could round differently. Broken preconditions must kill the
 * process, while provider errors must reach the caller as exceptions.
 */
#include "kerrix/query/bm25.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>

#include "kerrix/fieldnorm/fieldnorm.h"
#include "kerrix/kerrix_error.h"

namespace kerrix {
namespace {

// Comparing bit patterns makes a difference of a single rounding step fail. For positive floats,
// the difference of two patterns is also the number of float steps between them.
uint32_t bits(float value) {
  return std::bit_cast<uint32_t>(value);
}

// The leaf children of a node as (description, value).
std::vector<std::pair<std::string, float>> leaves(const Explanation& node) {
  std::vector<std::pair<std::string, float>> out;
  // value() throws when a node has no details at all, so a missing child list fails the test
  // instead of passing as an empty one.
  for (const Explanation& child : node.details().value()) {
    EXPECT_FALSE(child.details().has_value()) << child.description();
    out.emplace_back(child.description(), child.value());
  }
  return out;
}

TEST(Bm25Test, ConstantsHaveTheirBits) {
  EXPECT_EQ(bits(K1), 0x3F99999Au);
  EXPECT_EQ(bits(B), 0x3F400000u);
  EXPECT_EQ(bits(1.0f + K1), 0x400CCCCDu);
}

TEST(Bm25Test, OneTermWeight) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 1000, 1.0f);
  // The idf is ln(1 + (1000 - 10 + 0.5) / (10 + 0.5)) = ln(95.33), about 4.557. Multiplied by 1 +
  // K1 = 2.2 it gives the weight, about 10.026.
  EXPECT_EQ(bits(weight.idf_explanation()->value()), bits(4.5573797f));
  EXPECT_EQ(bits(weight.weight()), bits(10.026236f));
  // An entry is K1 * (1 - B + B * length / average). Length 1 with average 1 gives 1.2 * (0.25 +
  // 0.75) = 1.2, and length 0 gives 1.2 * 0.25 = 0.3.
  EXPECT_EQ(bits(weight.norm_cache()[1]), bits(1.2f));
  EXPECT_EQ(bits(weight.norm_cache()[0]), bits(0.3f));
  EXPECT_EQ(weight.avg_field_length(), 1.0f);
}

TEST(Bm25Test, IdfKeepsItsDigitsForATermInNearlyEveryDocument) {
  // When nearly all documents hold the term, the ratio is tiny: n = 100,000,000 with none missing
  // gives about 5e-9. Adding that to 1.0f rounds back to 1.0f, so a plain float log(1 + ratio)
  // would return 0 and the term would stop counting.
  for (uint64_t n : {1u, 7u, 1000u, 1'000'000u, 100'000'000u}) {
    for (uint64_t missing : {0u, 1u, 3u}) {
      const Score value = idf(n, n + missing);
      const float ratio = (static_cast<float>(missing) + 0.5f) / (static_cast<float>(n) + 0.5f);
      const auto exact = static_cast<float>(std::log1p(static_cast<double>(ratio)));
      EXPECT_GT(value, 0.0f) << n;
      // Within a unit in the last place of ln(1 + ratio) taken in double precision.
      EXPECT_LE(std::abs(static_cast<int64_t>(bits(value)) - static_cast<int64_t>(bits(exact))), 1) << n << " " << missing;
    }
  }
}

TEST(Bm25Test, MoreDocumentsThanTheCollectionIsFatal) {
  // The term would occur in 11 of 10 documents. The death test runs the call in a child process,
  // so the abort does not end the test run.
  EXPECT_DEATH((void)Bm25Weight::for_one_term(11, 10, 1.0f), "10 >= 11");
}

TEST(Bm25Test, ScoreFollowsTheFormula) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 1000, 12.5f);
  for (const auto& [id, tf] : std::vector<std::pair<uint8_t, uint32_t>>{{0, 1}, {12, 3}, {87, 1}, {255, 300}}) {
    const float length = static_cast<float>(id_to_fieldnorm(id));
    // The steps must stay in this order for the bits to match. Id 0 has length 0, so its norm is
    // 0.3, and one occurrence scores weight * 1 / 1.3.
    const float norm = ((length * 0.75f) / 12.5f + 0.25f) * 1.2f;
    const float expected = weight.weight() * (static_cast<float>(tf) / (norm + static_cast<float>(tf)));
    EXPECT_EQ(bits(weight.score(id, tf)), bits(expected)) << int{id} << " " << tf;
  }
  EXPECT_EQ(bits(weight.max_score()), bits(weight.score(255, 2'013'265'944)));
}

TEST(Bm25Test, MaxScoreBoundsDocumentsWhoseFrequencyFitsTheirLength) {
  // A term cannot occur more often than the field has tokens: tf <= length. Near a ratio
  // of 1 the float division may round one step up.
  for (float average : {1.0f, 12.5f, 400.0f}) {
    const Bm25Weight weight = Bm25Weight::for_one_term(3, 50, average);
    // Allows exactly one float step above the maximum, for the rounding described above.
    const float bound = std::nextafter(weight.max_score(), 100.0f);
    // Id 0 is left out because its length is 0, and even one occurrence would break tf <= length.
    for (uint32_t id = 1; id < 256; ++id) {
      const uint32_t length = id_to_fieldnorm(static_cast<uint8_t>(id));
      // For lengths from 1 up, length / 2 + 1 never exceeds length. With tf = length the fraction
      // is L / (L + 0.3 + 0.9 * L / average), which grows with L towards 1 / (1 + 0.9 / average),
      // so long fields come closest to the bound.
      for (uint32_t tf : {1u, length / 2 + 1, length}) {
        EXPECT_LE(weight.score(static_cast<uint8_t>(id), tf), bound) << average << " " << id << " " << tf;
      }
    }
  }
}

TEST(Bm25Test, BoostScalesOnlyTheWeight) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 1000, 3.0f);
  const Bm25Weight boosted = weight.boost_by(2.5f);
  EXPECT_EQ(bits(boosted.weight()), bits(weight.weight() * 2.5f));
  EXPECT_EQ(boosted.norm_cache(), weight.norm_cache());
  EXPECT_EQ(boosted.idf_explanation(), weight.idf_explanation());
  EXPECT_EQ(boosted.avg_field_length(), weight.avg_field_length());
}

TEST(Bm25Test, ExplainTree) {
  const Bm25Weight weight = Bm25Weight::for_one_term(10, 1000, 4.0f).boost_by(2.0f);
  const Explanation tree = weight.explain(50, 3);
  EXPECT_EQ(tree.description(), "TermQuery, product of...");
  // The root carries the boosted score, while the idf child below stays the one from before the
  // boost.
  EXPECT_EQ(bits(tree.value()), bits(weight.score(50, 3)));
  EXPECT_FALSE(tree.context().has_value());
  const auto& children = tree.details().value();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].description(), "(K1+1)");
  EXPECT_EQ(bits(children[0].value()), 0x400CCCCDu);
  EXPECT_EQ(children[1], *weight.idf_explanation());
  const Explanation& tf = children[2];
  EXPECT_EQ(tf.description(), "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
  // Length 64 against an average of 4 gives a norm of 1.2 * (0.25 + 0.75 * 16) = 14.7, so the
  // value is 3 / 17.7, about 0.169.
  EXPECT_EQ(bits(tf.value()), bits(3.0f / (3.0f + weight.norm_cache()[50])));
  const std::vector<std::pair<std::string, float>> expected{{"freq, occurrences of term within document", 3.0f},
                                                            {"k1, term saturation parameter", 1.2f},
                                                            {"b, length normalization parameter", 0.75f},
                                                            {"dl, length of field", 64.0f},
                                                            {"avgdl, average length of field", 4.0f}};
  EXPECT_EQ(leaves(tf), expected);
}

// Serves fixed statistics: 3000 tokens over 1000 documents make an average length of 3. Field 9
// and terms outside the map throw, each with its own error kind, so a test can tell which lookup
// failed.
class FakeProvider final : public Bm25StatisticsProvider {
 public:
  uint64_t total_num_tokens(Field field) const override {
    if (field.id == 9) throw KerrixError::internal_error("no such field");
    return 3000;
  }
  uint64_t total_num_docs() const override { return 1000; }
  uint64_t doc_freq(const Term& term) const override {
    const auto found = doc_freqs.find(std::string(term.value_bytes()));
    if (found == doc_freqs.end()) throw KerrixError::invalid_argument("unknown term");
    return found->second;
  }
  std::map<std::string, uint64_t> doc_freqs{{"a", 10}, {"b", 999}, {"c", 1}};
};

TEST(Bm25Test, ForTermsWithOneTerm) {
  const FakeProvider provider;
  const std::vector<Term> terms{Term::from_field_text(Field{1}, "a")};
  const Bm25Weight weight = Bm25Weight::for_terms(provider, terms);
  EXPECT_EQ(weight.avg_field_length(), 3.0f);
  const Explanation& idf_node = *weight.idf_explanation();
  EXPECT_EQ(idf_node.description(), "idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))");
  EXPECT_EQ(bits(idf_node.value()), bits(idf(10, 1000)));
  const std::vector<std::pair<std::string, float>> expected{{"n, number of docs containing this term", 10.0f},
                                                            {"N, total number of docs", 1000.0f}};
  EXPECT_EQ(leaves(idf_node), expected);
  EXPECT_EQ(bits(weight.weight()), bits(Bm25Weight::for_one_term(10, 1000, 3.0f).weight()));
}

TEST(Bm25Test, ForTermsWithSeveralTermsSumsTheIdfsInOrder) {
  const FakeProvider provider;
  const std::vector<Term> terms{Term::from_field_text(Field{1}, "a"), Term::from_field_text(Field{1}, "b"),
                                Term::from_field_text(Field{1}, "c")};
  const Bm25Weight weight = Bm25Weight::for_terms(provider, terms);
  // Float addition depends on order, so the sum follows the order of the terms. The middle idf is
  // only about 0.0015 beside neighbours of about 4.6 and 6.5, so moving it could change the last
  // bit.
  float sum = 0.0f;
  sum += idf(10, 1000);
  sum += idf(999, 1000);
  sum += idf(1, 1000);
  const Explanation& idf_node = *weight.idf_explanation();
  EXPECT_EQ(idf_node.description(), "idf");
  EXPECT_EQ(bits(idf_node.value()), bits(sum));
  // With several terms the node has no children, unlike the single-term node with its n and N
  // leaves.
  EXPECT_FALSE(idf_node.details().has_value());
  EXPECT_EQ(bits(weight.weight()), bits(sum * (1.0f + K1)));
}

TEST(Bm25Test, ForTermsReturnsProviderErrorsUnchanged) {
  const FakeProvider provider;
  // In the first case the term is known and the field fails. In the second the field and first
  // term are fine and the second term fails.
  const std::vector<std::pair<std::vector<Term>, std::string>> cases{
      {{Term::from_field_text(Field{9}, "a")}, "InternalError(\"no such field\")"},
      {{Term::from_field_text(Field{1}, "a"), Term::from_field_text(Field{1}, "zz")},
       "InvalidArgument(\"unknown term\")"}};
  for (const auto& [terms, debug] : cases) {
    try {
      (void)Bm25Weight::for_terms(provider, terms);
      // Reached only if the call returns without throwing.
      ADD_FAILURE() << debug;
    } catch (const KerrixError& error) {
      EXPECT_EQ(error.debug_string(), debug);
    }
  }
}

TEST(Bm25Test, ForTermsPreconditionsAreFatal) {
  const FakeProvider provider;
  EXPECT_DEATH((void)Bm25Weight::for_terms(provider, {}), "Bm25 requires at least one term");
  // The text is the same in both terms, so the field alone makes them differ.
  const std::vector<Term> mixed{Term::from_field_text(Field{1}, "a"), Term::from_field_text(Field{2}, "a")};
  EXPECT_DEATH((void)Bm25Weight::for_terms(provider, mixed), "All terms must belong to the same field.");
}

TEST(ExplanationTest, ChildrenAndContextKeepTheirOrderAndCopiesAreDeep) {
  Explanation root("root", 1.0f);
  EXPECT_FALSE(root.details().has_value());
  root.add_constant("one", 1.0f);
  Explanation nested("nested", 2.0f);
  nested.add_constant("leaf", 3.0f);
  root.add_detail(nested);
  root.add_context("Term=a");
  root.add_context("second");
  Explanation copy = root;
  // Growing the copy must leave the root with its two children, which a shared child list would
  // not do.
  copy.add_constant("only in the copy", 4.0f);
  ASSERT_EQ(root.details()->size(), 2u);
  EXPECT_EQ((*root.details())[0].description(), "one");
  EXPECT_EQ((*root.details())[1], nested);
  EXPECT_EQ(*root.context(), (std::vector<std::string>{"Term=a", "second"}));
  EXPECT_EQ(copy.details()->size(), 3u);
}

}  // namespace
}  // namespace kerrix
