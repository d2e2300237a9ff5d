/*
 * Checks a query that matches documents holding at least one term of a set, whatever field each
 * term belongs to, and the automaton wrapper that follows the keys of such a set. The query tests
 * build an index from literal documents, then compare matching ids, counts and scores with
 * hand-written expectations. The wrapper test feeds bytes one at a time and inspects the state
 * reached.
 */
#include "kerrix/query/term_set_query.h"

#include <gtest/gtest.h>

#include "kerrix/collector/top_docs.h"
#include "kerrix_fst/builder.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::matching_docs;
using testing::QueryTestIndex;

// These numbers rest on the order of the add_field calls in set_schema: title is added first, so
// it is 0. Reordering the calls would make terms and documents address the wrong field.
constexpr Field kTitle{0};
constexpr Field kBody{1};
constexpr Field kStoredOnly{2};

Schema set_schema() {
  SchemaBuilder builder;
  builder.add_field({"title", FieldType::text({.indexing = TextFieldIndexing{}})});
  builder.add_field({"body", FieldType::text({.indexing = TextFieldIndexing{}})});
  // This field has no indexing, so a term on it has nothing to be looked up in; the refusal test
  // depends on that.
  builder.add_field({"stored_only", FieldType::u64({.stored = true})});
  return std::move(builder).build();
}

OwnedDocument document(std::string_view title, std::string_view body) {
  OwnedDocument doc;
  doc.add_text(kTitle, title);
  doc.add_text(kBody, body);
  return doc;
}

TEST(TermSetQueryTest, MatchesAnyTermOfAnyFieldOnce) {
  QueryTestIndex fixture(set_schema(), {{document("apple pie", "cherry"),     // 0
                                         document("banana", "apple"),         // 1
                                         document("cherry", "date"),          // 2
                                         document("elder", "fig apple")}});   // 3
  const auto title = [](std::string_view t) { return Term::from_field_text(kTitle, t); };
  const auto body = [](std::string_view t) { return Term::from_field_text(kBody, t); };
  // Title apple is in document 0 and body apple in 1 and 3, giving {0, 1, 3}. Repeating a term
  // must not repeat its document, and pi or pies next to pie must add nothing, since only whole
  // tokens match.
  const struct {
    std::vector<Term> terms;
    std::vector<DocId> expected;
  } cases[] = {
      {{title("apple"), body("apple")}, {0, 1, 3}},
      {{title("apple"), title("apple"), title("apple")}, {0}},
      {{title("cherry"), body("cherry"), title("zzz")}, {0, 2}},
      {{body("date"), body("fig"), body("apple")}, {1, 2, 3}},
      {{title("pie"), title("pi"), title("pies")}, {0}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const TermSetQuery query(c.terms);
    EXPECT_EQ(matching_docs(fixture.searcher, query), c.expected) << query.debug_format();
    EXPECT_EQ(query.count(fixture.searcher), c.expected.size()) << query.debug_format();
    // The score stays 1 however many terms a document matches. The limit of 10 exceeds the four
    // documents, so no hit goes unchecked.
    for (const auto& [score, address] : fixture.searcher.search(query, TopDocs(10, 0))) EXPECT_EQ(score, 1.0f);
  }
  const TermSetQuery repeated({title("b"), title("a"), title("a"), body("c")});
  std::vector<std::pair<std::string, bool>> visited;
  // The terms come back sorted by field, then text, with the duplicate gone: b, a, a, c is visited
  // as title a, title b, body c.
  repeated.query_terms([&](const Term& term, bool positions) { visited.emplace_back(term.debug_string(), positions); });
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, bool>>{{title("a").debug_string(), false},
                                                                {title("b").debug_string(), false},
                                                                {body("c").debug_string(), false}}));
}

TEST(TermSetQueryTest, RefusesFieldsThatAreNotIndexed) {
  QueryTestIndex fixture(set_schema(), {{document("a", "b")}});
  const TermSetQuery query({Term::from_field_text(kTitle, "a"), Term::from_field_u64(kStoredOnly, 3)});
  // The error comes when the weight is made, not when the query is constructed, and one unindexed
  // field is enough although title is indexed.
  const KerrixError error = error_of([&] { (void)query.weight(EnableScoring::disabled_from_searcher(fixture.searcher)); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::SchemaError);
  ASSERT_NE(error.text(), nullptr);
  EXPECT_EQ(*error.text(), "Field \"stored_only\" is not indexed.");
}

TEST(TermSetQueryTest, ChunkIdsOnTheProjectSchema) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a", "b", "c", "d"})});
  const auto id = [](uint64_t v) { return Term::from_field_u64(testing::kChunkId, v); };
  const TermSetQuery query({id(1), id(2), id(2)});
  EXPECT_EQ(matching_docs(fixture.searcher, query, true), (std::vector<DocId>{1, 2}));
}

TEST(SetDfaWrapperTest, StatesFollowTheSetsKeys) {
  kerrix_fst::Builder builder;
  for (std::string_view key : {"ab", "abc", "b"}) builder.insert(key, 0);
  const SetDfaWrapper set(kerrix_fst::Fst::open(std::move(builder).finish()));
  const auto state_after = [&](std::string_view input) {
    uint64_t state = set.start();
    // Where char is signed, a byte above 127 would turn negative and widen to a huge value without
    // the cast.
    for (char byte : input) state = set.accept(state, static_cast<uint8_t>(byte));
    return state;
  };
  // The input ab is a key and also a prefix of abc, so it matches and stays alive. A state is
  // alive while some key can still be reached or is reached already: b counts although nothing
  // extends it, while abcd and ba have stepped off every key.
  const struct {
    std::string_view input;
    bool match;
    bool alive;
  } cases[] = {{"", false, true},   {"a", false, true},  {"ab", true, true}, {"abc", true, true},
               {"abcd", false, false}, {"b", true, true}, {"c", false, false}, {"ba", false, false}};
  for (const auto& c : cases) {
    const uint64_t state = state_after(c.input);
    EXPECT_EQ(set.is_match(state), c.match) << c.input;
    EXPECT_EQ(set.can_match(state), c.alive) << c.input;
  }
}

}  // namespace
}  // namespace kerrix
