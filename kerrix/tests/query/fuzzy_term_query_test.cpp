/*
 * Runs fuzzy term queries on a small index whose words and JSON strings lie a known number of
 * edits apart, and compares the docs found with lists worked out by hand. A query yields a Weight,
 * which is where unusable terms and distances are refused, and the Weight yields the Scorer whose
 * score the last test reads. Doc ids in the tables follow the order of the documents in
 * FuzzyIndex, so new documents belong at the end.
 */
#include "kerrix/query/fuzzy_term_query.h"

#include <gtest/gtest.h>

#include "kerrix/core/json_term_writer.h"
#include "kerrix/query/automaton_weight.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::matching_docs;
using testing::QueryTestIndex;

// These ids repeat the order of the add_field calls in fuzzy_schema; a field added in front of
// them shifts them all.
constexpr Field kWords{0};
constexpr Field kNumber{1};
constexpr Field kAttrs{2};

Schema fuzzy_schema() {
  SchemaBuilder builder;
  builder.add_field({"words", FieldType::text({.indexing = TextFieldIndexing{}})});
  builder.add_field({"number", FieldType::u64({.indexed = true})});
  builder.add_field({"attrs", FieldType::json_object({.indexing = TextFieldIndexing{.tokenizer = "raw"}})});
  return std::move(builder).build();
}

OwnedDocument document(std::string_view words, std::string_view a, std::string_view b) {
  OwnedDocument doc;
  doc.add_text(kWords, words);
  OwnedObject attrs;
  attrs.insert("a", OwnedValue::str(std::string(a)));
  attrs.insert("b", OwnedValue::str(std::string(b)));
  doc.add(kAttrs, OwnedValue::object(attrs));
  return doc;
}

struct FuzzyIndex : QueryTestIndex {
  FuzzyIndex()
      : QueryTestIndex(fuzzy_schema(), {{document("kerrix engine", "red", "blue"),  // 0
                                         document("kerix", "rad", "red"),           // 1
                                         document("ekrrix", "green", "red"),        // 2
                                         document("kerrixes corpus", "ref", "x"),   // 3
                                         document("zebra", "reddish", "y")}}) {}    // 4
};

// Path and type must be in the term before the value, whose bytes are appended behind them. The
// value is taken as raw bytes, which lets the refusal test build terms of a number type or with
// broken UTF-8.
Term json_term(std::string_view path, Type type, std::string_view value) {
  Term term = Term::with_capacity(16);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(kAttrs, path, false, term);
  writer.close_path_and_set_type(type);
  term.append_bytes(value);
  return term;
}

TEST(FuzzyTermQueryTest, MatchesTermsWithinTheDistance) {
  FuzzyIndex fixture;
  // Against "kerrix", "kerix" is one deletion away and "kerrixes" two insertions. "ekrrix" costs
  // two edits, or one when a swap of neighbours counts as one, so doc 2 joins at distance 1 only
  // with transposition. In prefix mode the start of a word is enough: "kerrixes" matches at
  // distance 0. For path "a", "rad" and "ref" are one substitution from "red", while "reddish"
  // needs prefix mode.
  const struct {
    Term term;
    uint8_t distance;
    bool transposition;
    bool prefix;
    std::vector<DocId> expected;
  } cases[] = {
      {Term::from_field_text(kWords, "kerrix"), 0, false, false, {0}},
      {Term::from_field_text(kWords, "kerrix"), 0, false, true, {0, 3}},
      {Term::from_field_text(kWords, "kerrix"), 1, false, false, {0, 1}},
      {Term::from_field_text(kWords, "kerrix"), 1, true, false, {0, 1, 2}},
      {Term::from_field_text(kWords, "kerrix"), 2, false, false, {0, 1, 2, 3}},
      {Term::from_field_text(kWords, "kerix"), 1, false, true, {0, 1, 3}},
      {Term::from_field_text(kWords, "zzz"), 2, true, false, {}},
      // Within one JSON path only.
      {json_term("a", Type::Str, "red"), 1, false, false, {0, 1, 3}},
      {json_term("b", Type::Str, "red"), 0, false, false, {1, 2}},
      {json_term("a", Type::Str, "red"), 0, false, true, {0, 4}},
  };
  for (const auto& c : cases) {
    const FuzzyTermQuery query(c.term, c.distance, c.transposition, c.prefix);
    EXPECT_EQ(matching_docs(fixture.searcher, query), c.expected) << query.debug_format();
    EXPECT_EQ(matching_docs(fixture.searcher, query, true), c.expected) << query.debug_format();
  }
}

TEST(FuzzyTermQueryTest, RefusesDistancesAndTermsItCannotMatch) {
  FuzzyIndex fixture;
  // \xFF cannot occur in UTF-8, and \xC3 opens a two-byte character whose second byte is absent.
  // The eight-byte values are built by length because a literal of zero bytes would end at its
  // first one.
  const struct {
    Term term;
    uint8_t distance;
    std::string text;
  } cases[] = {
      {Term::from_field_text(kWords, "kerrix"), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {Term::from_field_u64(kNumber, 7), 1, "The fuzzy term query requires a string term."},
      {Term::from_field_type_and_bytes(kWords, Type::Str, "\xFF\xFE"), 1, "The fuzzy term query requires a string term."},
      {json_term("a", Type::U64, std::string(8, '\x01')), 1,
       "The fuzzy term query requires a string path type for a json term. Found U64"},
      {json_term("a", Type::Bool, std::string(8, '\x00')), 1,
       "The fuzzy term query requires a string path type for a json term. Found Bool"},
      {json_term("a", Type::Str, "\xC3"), 1, "Failed to convert json term value bytes to utf8 string."},
  };
  for (const auto& c : cases) {
    // Built outside error_of: construction accepts the bad input, and the error has to come from
    // weight().
    const FuzzyTermQuery query(c.term, c.distance, false);
    const KerrixError error = error_of([&] { (void)query.weight(EnableScoring::disabled_from_searcher(fixture.searcher)); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    // Stops the test before the next line would dereference a null text.
    ASSERT_NE(error.text(), nullptr);
    EXPECT_EQ(*error.text(), c.text);
  }
}

TEST(AutomatonWeightTest, ScoresTheBoostAndExplainsMatchesOnly) {
  FuzzyIndex fixture;
  const SegmentReader& reader = fixture.searcher.segment_reader(0);
  const FuzzyTermQuery query(Term::from_field_text(kWords, "kerrix"), 1, true);
  const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(fixture.searcher));
  const std::unique_ptr<Scorer> scorer = weight->scorer(reader, 2.5f);
  // Docs 0, 1 and 2 match: the word itself, one deletion and one swap.
  EXPECT_EQ(scorer->size_hint(), 3u);
  // The score is the boost passed to scorer(), whatever the number of edits. The explanation below
  // takes no boost and reports 1.0.
  EXPECT_EQ(scorer->score(), 2.5f);
  const Explanation explanation = weight->explain(reader, 2);
  EXPECT_EQ(explanation, Explanation("AutomatonScorer", 1.0f));
  // Doc 4 holds only "zebra" in this field, so explaining it is an error and not an explanation
  // with value 0.
  const KerrixError error = error_of([&] { (void)weight->explain(reader, 4); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
  ASSERT_NE(error.text(), nullptr);
  EXPECT_EQ(*error.text(), "Document does not exist");
  EXPECT_EQ(query.count(fixture.searcher), 3u);
}

}  // namespace
}  // namespace kerrix
