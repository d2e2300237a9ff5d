/*
 * Runs range queries over one small segment and checks which documents match, which weight class
 * answers, which errors a bad query raises and how hits are scored. RangeIndex writes six
 * documents whose values rise with their doc id, plus one without values, so a table row can list
 * its expected docs directly. Bounds are passed as the bare value bytes of a term. A wrong field,
 * type or bound length is reported by weight(), not by the query's constructor.
 */
#include "kerrix/query/range_query/range_query.h"

#include <gtest/gtest.h>

#include "kerrix/collector/top_docs.h"
#include "kerrix/query/range_query/fast_field_range.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using testing::error_of;
using testing::matching_docs;
using testing::QueryTestIndex;
using Bytes = Bound<std::string>;

// These ids must follow the order of the add_field calls in range_schema(): documents are filled
// by id, while the queries name their field by string.
constexpr Field kWords{0};
constexpr Field kFastWords{1};
constexpr Field kCount{2};
constexpr Field kFastCount{3};
constexpr Field kIp{4};
constexpr Field kFastIp{5};

Schema range_schema() {
  SchemaBuilder builder;
  builder.add_field({"words", FieldType::text({.indexing = TextFieldIndexing{.tokenizer = "raw"}})});
  builder.add_field({"fast_words", FieldType::text({.indexing = TextFieldIndexing{.tokenizer = "raw"},
                                                    .fast = FastFieldTextOptions::flag(true)})});
  builder.add_field({"count", FieldType::u64({.indexed = true})});
  builder.add_field({"fast_count", FieldType::u64({.indexed = true, .fast = true})});
  builder.add_field({"ip", FieldType::ip_addr({.indexed = true})});
  builder.add_field({"fast_ip", FieldType::ip_addr({.fast = true, .indexed = true})});
  return std::move(builder).build();
}

Ipv6Addr ip(uint8_t last) { return ipv4_mapped(10, 0, 0, last); }
// Only the value bytes are kept, because these bounds also serve fast_ip, and those of u64_bytes()
// serve fast_count, although the terms are built with kIp and kCount.
std::string ip_bytes(uint8_t last) { return std::string(Term::from_field_ip_addr(kIp, ip(last)).value_bytes()); }
std::string u64_bytes(uint64_t v) { return std::string(Term::from_field_u64(kCount, v).value_bytes()); }

// Doc i: words[i] in both text fields, count = fast_count = 10 i, ip = fast_ip = 10.0.0.i.
struct RangeIndex : QueryTestIndex {
  // A single document list makes a single segment, so the position of a document in the list is
  // the DocId the tests expect.
  RangeIndex() : QueryTestIndex(range_schema(), {documents()}) {}
  static std::vector<OwnedDocument> documents() {
    const std::vector<std::string> words = {"apple", "banana", "cherry", "date", "elder", "fig"};
    std::vector<OwnedDocument> docs;
    for (size_t i = 0; i < words.size(); ++i) {
      OwnedDocument doc;
      doc.add_text(kWords, words[i]);
      doc.add_text(kFastWords, words[i]);
      // Steps of 10 leave gaps, so a bound such as 15 can fall between two stored values.
      doc.add(kCount, OwnedValue::u64(10 * i));
      doc.add(kFastCount, OwnedValue::u64(10 * i));
      doc.add(kIp, OwnedValue::ip_addr(ip(static_cast<uint8_t>(i))));
      doc.add(kFastIp, OwnedValue::ip_addr(ip(static_cast<uint8_t>(i))));
      docs.push_back(std::move(doc));
    }
    // A document without any of the fields.
    docs.emplace_back();
    return docs;
  }
};

// Traced for count: the stored values are 0, 10, 20, 30, 40 and 50, so from 15 inclusive to 40
// exclusive leaves 20 and 30, which are docs 2 and 3. A lower bound above the upper one gives no
// hits and no error. The fast_count and fast_ip rows use fields for which the next test expects
// column weights.
TEST(RangeQueryTest, DictionaryWalkBetweenBounds) {
  RangeIndex fixture;
  const struct {
    const char* field;
    Type type;
    Bytes lower;
    Bytes upper;
    // An empty limit means no limit, while 0 gives no hits at all. Each word occurs in one
    // document, so a limit of 2 over all words leaves docs 0 and 1.
    std::optional<uint64_t> limit;
    std::vector<DocId> expected;
  } cases[] = {
      {"words", Type::Str, Bytes::included("banana"), Bytes::included("date"), {}, {1, 2, 3}},
      {"words", Type::Str, Bytes::excluded("banana"), Bytes::excluded("date"), {}, {2}},
      {"words", Type::Str, Bytes::included("c"), Bytes::unbounded(), {}, {2, 3, 4, 5}},
      {"words", Type::Str, Bytes::included("date"), Bytes::included("banana"), {}, {}},
      {"words", Type::Str, Bytes::unbounded(), Bytes::unbounded(), {}, {0, 1, 2, 3, 4, 5}},
      {"words", Type::Str, Bytes::unbounded(), Bytes::unbounded(), 0, {}},
      {"words", Type::Str, Bytes::unbounded(), Bytes::unbounded(), 2, {0, 1}},
      {"words", Type::Str, Bytes::included("b"), Bytes::unbounded(), 3, {1, 2, 3}},
      {"fast_words", Type::Str, Bytes::included("cherry"), Bytes::included("elder"), {}, {2, 3, 4}},
      {"count", Type::U64, Bytes::included(u64_bytes(15)), Bytes::excluded(u64_bytes(40)), {}, {2, 3}},
      {"ip", Type::IpAddr, Bytes::included(ip_bytes(2)), Bytes::included(ip_bytes(4)), {}, {2, 3, 4}},
      {"fast_count", Type::U64, Bytes::included(u64_bytes(15)), Bytes::excluded(u64_bytes(40)), {}, {2, 3}},
      {"fast_ip", Type::IpAddr, Bytes::excluded(ip_bytes(2)), Bytes::unbounded(), {}, {3, 4, 5}},
  };
  for (const auto& c : cases) {
    const RangeQuery query(c.field, c.type, c.lower, c.upper, c.limit);
    EXPECT_EQ(matching_docs(fixture.searcher, query), c.expected) << query.debug_format();
    EXPECT_EQ(query.count(fixture.searcher), c.expected.size()) << query.debug_format();
  }
}

TEST(RangeQueryTest, ChoosesTheColumnOnlyForNumericAndIpFastFields) {
  RangeIndex fixture;
  const struct {
    const char* field;
    Type type;
    std::string bound;
    const char* weight;
  } cases[] = {
      {"words", Type::Str, "a", "dictionary"},        {"fast_words", Type::Str, "a", "dictionary"},
      {"count", Type::U64, u64_bytes(1), "dictionary"}, {"ip", Type::IpAddr, ip_bytes(1), "dictionary"},
      {"fast_count", Type::U64, u64_bytes(1), "column"}, {"fast_ip", Type::IpAddr, ip_bytes(1), "ip column"},
  };
  for (const auto& c : cases) {
    const RangeQuery query(c.field, c.type, Bytes::included(c.bound), Bytes::unbounded());
    for (const EnableScoring scoring : {EnableScoring::enabled_from_searcher(fixture.searcher),
                                        EnableScoring::disabled_from_searcher(fixture.searcher)}) {
      const std::unique_ptr<Weight> weight = query.weight(scoring);
      // The weight class is turned into a word so that a failure prints which one was built;
      // "other" equals no expected value and therefore fails.
      const std::string kind = dynamic_cast<RangeWeight*>(weight.get())             ? "dictionary"
                               : dynamic_cast<FastFieldRangeWeight*>(weight.get())   ? "column"
                               : dynamic_cast<IPFastFieldRangeWeight*>(weight.get()) ? "ip column"
                                                                                     : "other";
      EXPECT_EQ(kind, c.weight) << c.field;
    }
  }
}

// The table is built outside error_of, so constructing these queries must not throw. The type must
// be the field's own: I64 on a u64 field is refused. An IP bound has to be 16 bytes, which rules
// out the 4 bytes of a plain IPv4 address, and the upper bound is checked as well as the lower.
TEST(RangeQueryTest, RefusesWrongTypesFieldsAndBoundLengths) {
  RangeIndex fixture;
  const struct {
    RangeQuery query;
    KerrixError::Kind kind;
    std::string text;
  } cases[] = {
      {RangeQuery("count", Type::I64, Bytes::unbounded(), Bytes::unbounded()), KerrixError::Kind::SchemaError,
       "Create a range query of the type I64, when the field given was of type U64"},
      {RangeQuery("words", Type::U64, Bytes::unbounded(), Bytes::unbounded()), KerrixError::Kind::SchemaError,
       "Create a range query of the type U64, when the field given was of type Str"},
      {RangeQuery("missing", Type::Str, Bytes::unbounded(), Bytes::unbounded()), KerrixError::Kind::FieldNotFound,
       ""},
      {RangeQuery("fast_ip", Type::IpAddr, Bytes::included(std::string("\x0a\x00\x00\x01", 4)), Bytes::unbounded()),
       KerrixError::Kind::InvalidArgument, "An IP address bound must be 16 bytes long, got 4"},
      {RangeQuery("fast_ip", Type::IpAddr, Bytes::unbounded(), Bytes::excluded(ip_bytes(1) + "x")),
       KerrixError::Kind::InvalidArgument, "An IP address bound must be 16 bytes long, got 17"},
      {RangeQuery("fast_count", Type::U64, Bytes::included("\x01\x02\x03"), Bytes::unbounded()),
       KerrixError::Kind::InvalidArgument,
       "A range bound of a numeric, boolean or date field must be 8 bytes long, got 3"},
  };
  for (const auto& c : cases) {
    const KerrixError error = error_of([&] { (void)c.query.weight(EnableScoring::disabled_from_searcher(fixture.searcher)); });
    EXPECT_EQ(error.kind(), c.kind) << c.query.debug_format();
    if (!c.text.empty()) {
      ASSERT_NE(error.text(), nullptr);
      EXPECT_EQ(*error.text(), c.text);
    }
  }
}

TEST(RangeQueryTest, ScoresTheBoostAndExplainsOne) {
  RangeIndex fixture;
  const SegmentReader& reader = fixture.searcher.segment_reader(0);
  // The previous weight test expects RangeWeight for count and FastFieldRangeWeight for
  // fast_count, so both classes are held to the same scores.
  for (const char* field : {"count", "fast_count"}) {
    const RangeQuery query(field, Type::U64, Bytes::included(u64_bytes(20)), Bytes::unbounded());
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(fixture.searcher));
    const std::unique_ptr<Scorer> scorer = weight->scorer(reader, 3.5f);
    // The scorer already stands on its first match before any advance(): 20 is the value of doc 2.
    ASSERT_EQ(scorer->doc(), 2u);
    EXPECT_EQ(scorer->score(), 3.5f);
    // explain() takes no boost, so doc 3 gets 1 although the scorer was made with 3.5.
    const Explanation explanation = weight->explain(reader, 3);
    EXPECT_EQ(explanation.value(), 1.0f);
    EXPECT_EQ(explanation.description(), field == std::string("count") ? "RangeQuery" : "Const");
    // Doc 1 holds 10, below the lower bound of 20, so the call throws instead of returning an
    // explanation.
    const KerrixError error = error_of([&] { (void)weight->explain(reader, 1); });
    ASSERT_NE(error.text(), nullptr);
    EXPECT_EQ(*error.text(), "Document #(1) does not match");
  }
}

TEST(RangeQueryTest, ChunkIdRangeOnTheProjectSchema) {
  QueryTestIndex fixture(testing::project_schema(), {testing::chunks({"a", "b", "c", "d", "e", "f"})});
  const auto query = RangeQuery::from_terms("chunk_id", Type::U64,
                                            Bound<Term>::included(Term::from_field_u64(testing::kChunkId, 2)),
                                            Bound<Term>::included(Term::from_field_u64(testing::kChunkId, 4)));
  const auto hits = fixture.searcher.search(query, TopDocs(10, 0));
  ASSERT_EQ(hits.size(), 3u);
  std::vector<DocId> docs;
  for (const auto& [score, address] : hits) {
    EXPECT_EQ(score, 1.0f);
    docs.push_back(address.doc_id);
  }
  // The three hits tie at 1.0, so they are sorted by doc id to keep the test free of the order
  // among equal scores.
  std::sort(docs.begin(), docs.end());
  EXPECT_EQ(docs, (std::vector<DocId>{2, 3, 4}));
}

// The bound is the prefix with its trailing FF bytes dropped and its last remaining byte raised by
// one: 01 FE FF becomes 01 FF. With nothing left to raise, for an empty prefix or one of FF bytes
// only, the result is nullopt. The prefix with a zero byte needs its explicit length of 2, since a
// plain literal would end at the zero.
TEST(PrefixUpperBoundTest, CutsAfterTheLastByteBelowFF) {
  const struct {
    std::string prefix;
    std::optional<std::string> bound;
  } cases[] = {{"\x61\xFF", "\x62"}, {"\xFF\xFF", std::nullopt}, {"", std::nullopt}, {"ca", "cb"},
               {std::string("a\x00", 2), "a\x01"}, {"\x01\xFE\xFF", "\x01\xFF"}};
  for (const auto& c : cases) EXPECT_EQ(prefix_upper_bound(c.prefix), c.bound);
}

}  // namespace
}  // namespace kerrix
