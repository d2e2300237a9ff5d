/*
 * Checks range queries over fast fields against a filter written as plain loops, on 18 fields: six
 * value types, each full, optional and multivalued. One random index supplies the documents and,
 * in `keys`, the ordered form of their values, so a query and its expected docs come from the same
 * numbers. The RangeDocSet tests need no index: they scan columns held in memory, and a callback
 * reports the windows of rows being fetched. Field ids are not looked up by name; the loops count
 * them in step with the order in which the schema adds the fields.
 */
#include "kerrix/query/range_query/fast_field_range.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <random>

#include "kerrix/query/all_query.h"
#include "kerrix/query/range_query/range_query.h"
#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "query_test_index.h"

namespace kerrix {
namespace {

using kerrix_columnar::u128;
using testing::QueryTestIndex;

enum class Shape { Full, Optional, Multivalued };
// The nesting of these two lists fixes the field ids: place in kTypes times 3 plus place in
// kShapes, so the multivalued I64 field is 1 * 3 + 2 = 5. fast_schema, documents and the
// brute-force test must all walk the lists in this same order.
constexpr Type kTypes[] = {Type::U64, Type::I64, Type::F64, Type::Bool, Type::Date, Type::IpAddr};
constexpr Shape kShapes[] = {Shape::Full, Shape::Optional, Shape::Multivalued};
constexpr uint32_t kDocs = 1500;

// A value of the type, picked by k in -1 .. 41 (the ends are the type's extremes), with the
// key its column and terms order it by.
struct Sample {
  OwnedValue value;
  // Wide enough for an IP address; the other types use the low 64 bits only.
  u128 key;
};

// Values lie on a coarse grid so that documents and bounds, drawn separately, often land on equal
// keys, which is where included and excluded bounds differ. For U64, k = -1 gives 0, k = 0 gives
// 1, k = 40 gives 121 and k = 41 the largest value.
Sample sample(Type type, int k) {
  const bool low = k < 0;
  const bool high = k > 40;
  switch (type) {
    case Type::U64: {
      const uint64_t v = low ? 0 : high ? std::numeric_limits<uint64_t>::max() : uint64_t(k) * 3 + 1;
      return {OwnedValue::u64(v), v};
    }
    case Type::I64: {
      const int64_t v = low ? std::numeric_limits<int64_t>::min() : high ? std::numeric_limits<int64_t>::max() : (k - 20) * 1000;
      // The mapping has to keep the signed order, since `satisfies` compares keys as unsigned
      // numbers; a plain cast would place negative values above the positive ones.
      return {OwnedValue::i64(v), i64_to_u64(v)};
    }
    case Type::F64: {
      const double v = low ? -1e300 : high ? 1e300 : (k - 20) * 0.5;
      return {OwnedValue::f64(v), f64_to_u64(v)};
    }
    // In C++ -1 % 2 is -1, so k = -1 gives false, while k = 41 gives true: the ends still are the
    // smaller and the larger value.
    case Type::Bool: return {OwnedValue::boolean(k % 2 == 1), uint64_t(k % 2 == 1)};
    case Type::Date: {
      // Whole seconds: 0 to 280 for the middle k, -1000 and 100000 at the ends. The int64_t factor
      // keeps the product from overflowing int.
      const int64_t nanos = (low ? -1000 : high ? 100000 : k * 7) * int64_t{1'000'000'000};
      return {OwnedValue::date(kerrix_common::DateTime::from_timestamp_nanos(nanos)), i64_to_u64(nanos)};
    }
    default: {
      const Ipv6Addr addr = low ? Ipv6Addr{} : high ? [] { Ipv6Addr a; a.fill(0xFF); return a; }()
                                                    : ipv4_mapped(10, 0, 0, static_cast<uint8_t>(k));
      return {OwnedValue::ip_addr(addr), kerrix_columnar::ipv6_to_u128(addr)};
    }
  }
}

// Writes the key with its most significant byte first, so that comparing bytes gives the order of
// the numbers: key 300 (0x012C) becomes six zero bytes, then 01 and 2C. Eight bytes lose nothing
// for the types other than IpAddr, whose keys fit in 64 bits.
std::string bound_bytes(Type type, u128 key) {
  const size_t len = type == Type::IpAddr ? 16 : 8;
  std::string bytes(len, '\0');
  for (size_t i = 0; i < len; ++i) bytes[len - 1 - i] = static_cast<char>(static_cast<uint8_t>(key >> (8 * i)));
  return bytes;
}

// Tests below also write such names out, as in "U64_full" and "IpAddr_full". A change of the
// pattern has to reach them too, because a name without a column gives an empty result as well.
std::string field_name(Type type, Shape shape) {
  return fmt::format("{}_{}", type_name(type), shape == Shape::Full ? "full" : shape == Shape::Optional ? "opt" : "multi");
}

Schema fast_schema() {
  SchemaBuilder builder;
  for (Type type : kTypes) {
    for (Shape shape : kShapes) {
      const std::string name = field_name(type, shape);
      const NumericOptions fast{.fast = true};
      switch (type) {
        case Type::U64: builder.add_field({name, FieldType::u64(fast)}); break;
        case Type::I64: builder.add_field({name, FieldType::i64(fast)}); break;
        case Type::F64: builder.add_field({name, FieldType::f64(fast)}); break;
        case Type::Bool: builder.add_field({name, FieldType::boolean(fast)}); break;
        case Type::Date: builder.add_field({name, FieldType::date({.fast = true})}); break;
        default: builder.add_field({name, FieldType::ip_addr({.fast = true})}); break;
      }
    }
  }
  return std::move(builder).build();
}

// An index of one segment together with the keys its documents were made from. With a single
// segment, a doc id is also the position in `keys[field]`, so results and brute force compare
// directly.
struct FastIndex {
  explicit FastIndex(uint32_t seed) : rng(seed), fixture(fast_schema(), {documents()}) {}

  std::vector<OwnedDocument> documents() {
    keys.assign(std::size(kTypes) * std::size(kShapes), std::vector<std::vector<u128>>(kDocs));
    std::uniform_int_distribution<int> pick(-1, 41);
    std::vector<OwnedDocument> docs(kDocs);
    for (uint32_t doc = 0; doc < kDocs; ++doc) {
      uint32_t field = 0;
      for (Type type : kTypes) {
        for (Shape shape : kShapes) {
          // About three in five documents get an optional value, and a multivalued field gets 0 to
          // 3, so both shapes contain documents without a value.
          const int count = shape == Shape::Full       ? 1
                            : shape == Shape::Optional ? int(rng() % 5 < 3)
                                                       : int(rng() % 4);
          for (int v = 0; v < count; ++v) {
            Sample s = sample(type, pick(rng));
            // Moves out the value alone; the key is a member of its own and is still intact for
            // the next line.
            docs[doc].add(Field{field}, std::move(s.value));
            keys[field][doc].push_back(s.key);
          }
          ++field;
        }
      }
    }
    return docs;
  }

  // Members are initialised in the order declared, and building `fixture` runs documents(), which
  // draws from `rng` and fills `keys`. Both must therefore stay above `fixture`.
  std::mt19937 rng;
  std::vector<std::vector<std::vector<u128>>> keys;  // field, doc, values
  QueryTestIndex fixture;
};

// Here k runs from -1 to 42; `sample` takes 41 and 42 alike as the upper extreme, except for Bool,
// where 42 is even and gives false. The two ends of a range are drawn independently, so the lower
// one may lie above the upper one; `satisfies` then accepts nothing and the query has to agree.
Bound<u128> random_bound(std::mt19937& rng, Type type) {
  const int k = static_cast<int>(rng() % 44) - 1;
  const u128 key = sample(type, k).key;
  switch (rng() % 3) {
    case 0: return Bound<u128>::included(key);
    case 1: return Bound<u128>::excluded(key);
    default: return Bound<u128>::unbounded();
  }
}

bool satisfies(u128 key, const Bound<u128>& lower, const Bound<u128>& upper) {
  const bool above = lower.kind == Bound<u128>::Kind::Unbounded || (lower.kind == Bound<u128>::Kind::Included ? key >= lower.value : key > lower.value);
  const bool below = upper.kind == Bound<u128>::Kind::Unbounded || (upper.kind == Bound<u128>::Kind::Included ? key <= upper.value : key < upper.value);
  return above && below;
}

TEST(FastFieldRangeTest, MatchesABruteForceFilterUnderAdvanceAndSeek) {
  for (uint32_t seed : {1u, 2u}) {
    FastIndex index(seed);
    FastIndex* data = &index;
    const Searcher& searcher = index.fixture.searcher;
    // Separate from the generator inside the index, so that drawing bounds differently leaves the
    // documents unchanged.
    std::mt19937 rng(seed * 7);
    uint32_t field = 0;
    for (Type type : kTypes) {
      for (Shape shape : kShapes) {
        for (int round = 0; round < 25; ++round) {
          const Bound<u128> lower = random_bound(rng, type);
          const Bound<u128> upper = random_bound(rng, type);
          std::vector<DocId> expected;
          for (DocId doc = 0; doc < kDocs; ++doc) {
            const auto& values = data->keys[field][doc];
            // One single value has to meet both bounds: a document holding 1 and 121 does not
            // match the range 10 to 20, although its values surround it. A document with several
            // matching values is still listed once.
            if (std::any_of(values.begin(), values.end(), [&](u128 key) { return satisfies(key, lower, upper); })) {
              expected.push_back(doc);
            }
          }
          const auto to_bytes = [&](u128 key) { return bound_bytes(type, key); };
          const RangeQuery query(field_name(type, shape), type, lower.map(to_bytes), upper.map(to_bytes));
          const std::unique_ptr<Weight> weight = query.weight(EnableScoring::disabled_from_searcher(searcher));
          ASSERT_EQ(testing::matching_docs(searcher, query), expected) << query.debug_format();

          // Random moves: advances and seeks of up to 400 rows ahead.
          const std::unique_ptr<Scorer> scorer = weight->scorer(searcher.segment_reader(0), 1.0f);
          // `at` follows the scorer as an index into `expected`: an advance adds one, a seek moves
          // to the first expected doc not below the target. At the size of `expected` it stands
          // for TERMINATED, and the loop ends there, so no move starts from a finished scorer.
          size_t at = 0;
          DocId current = scorer->doc();
          ASSERT_EQ(current, expected.empty() ? TERMINATED : expected[0]);
          for (int move = 0; move < 60 && current != TERMINATED; ++move) {
            if (rng() % 2 == 0) {
              current = scorer->advance();
              ++at;
            } else {
              // The offset may be 0, and seeking to the current doc must stay on it. The target
              // may also lie past the last doc, which has to end the scorer.
              const DocId target = current + static_cast<DocId>(rng() % 400);
              current = scorer->seek(target);
              while (at < expected.size() && expected[at] < target) ++at;
            }
            ASSERT_EQ(current, at < expected.size() ? expected[at] : TERMINATED) << query.debug_format();
          }
        }
        ++field;
      }
    }
  }
}

TEST(FastFieldRangeTest, BoundsThatExcludeEverythingGiveTheEmptyScorer) {
  FastIndex index(3);
  const SegmentReader& reader = index.fixture.searcher.segment_reader(0);
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // Each entry is empty for a reason of its own: nothing lies above the maximum or below 0, 50 to
  // 40 is inverted, the field does not exist, and the column has another type than the one asked
  // for. Turning the first bound into an included one by adding 1 would wrap to 0 and match every
  // row.
  const FastFieldRangeWeight u64_weights[] = {
      {"U64_full", Bound<uint64_t>::excluded(max), Bound<uint64_t>::unbounded()},
      {"U64_full", Bound<uint64_t>::unbounded(), Bound<uint64_t>::excluded(0)},
      {"U64_full", Bound<uint64_t>::included(50), Bound<uint64_t>::included(40)},
      {"no_such_field", Bound<uint64_t>::unbounded(), Bound<uint64_t>::unbounded()},
      {"U64_full", Bound<uint64_t>::unbounded(), Bound<uint64_t>::unbounded(), kerrix_columnar::ColumnType::I64},
  };
  for (const FastFieldRangeWeight& weight : u64_weights) {
    const std::unique_ptr<Scorer> scorer = weight.scorer(reader, 1.0f);
    // Asks for the type of the scorer, so an ordinary one that merely finds no rows would not
    // pass.
    EXPECT_NE(dynamic_cast<EmptyScorer*>(scorer.get()), nullptr);
  }
  Ipv6Addr ones;
  ones.fill(0xFF);
  // The same extremes at 128 bits, then a u64 column asked for addresses.
  const IPFastFieldRangeWeight ip_weights[] = {
      {"IpAddr_full", Bound<Ipv6Addr>::excluded(ones), Bound<Ipv6Addr>::unbounded()},
      {"IpAddr_full", Bound<Ipv6Addr>::unbounded(), Bound<Ipv6Addr>::excluded(Ipv6Addr{})},
      {"U64_full", Bound<Ipv6Addr>::unbounded(), Bound<Ipv6Addr>::unbounded()},
  };
  for (const IPFastFieldRangeWeight& weight : ip_weights) {
    EXPECT_EQ(weight.scorer(reader, 1.0f)->doc(), TERMINATED);
  }

  QueryTestIndex empty(fast_schema(), {});
  const RangeQuery all("U64_full", Type::U64, Bound<std::string>::unbounded(), Bound<std::string>::unbounded());
  EXPECT_EQ(all.count(empty.searcher), 0u);
}

// Column values held in memory.
template <typename T>
class VectorValues final : public kerrix_columnar::ColumnValues<T> {
 public:
  explicit VectorValues(std::vector<T> values) : values_(std::move(values)) {}
  // Reads past the end give T{}, as do the limits of an empty column below; there min_element and
  // max_element would return the end iterator, which must not be dereferenced.
  [[nodiscard]] T get_val(uint32_t index) const override { return index < values_.size() ? values_[index] : T{}; }
  [[nodiscard]] T min_value() const override { return values_.empty() ? T{} : *std::min_element(values_.begin(), values_.end()); }
  [[nodiscard]] T max_value() const override { return values_.empty() ? T{} : *std::max_element(values_.begin(), values_.end()); }
  [[nodiscard]] uint32_t value_count() const override { return static_cast<uint32_t>(values_.size()); }

 private:
  std::vector<T> values_;
};

kerrix_columnar::Column<uint64_t> full_column(std::vector<uint64_t> values) {
  return {kerrix_columnar::ColumnIndex(kerrix_columnar::FullIndex{}),
          std::make_shared<VectorValues<uint64_t>>(std::move(values))};
}

// Row r owns the values from starts[r] up to but not including starts[r + 1], so n rows take n + 1
// starts: {0, 2, 4} describes two rows of two values. Neither {} nor {0} describes a row.
kerrix_columnar::Column<uint64_t> multivalued_column(std::vector<uint32_t> starts, std::vector<uint64_t> values) {
  return {kerrix_columnar::ColumnIndex(kerrix_columnar::MultivaluedIndex{
              std::make_shared<VectorValues<uint32_t>>(std::move(starts))}),
          std::make_shared<VectorValues<uint64_t>>(std::move(values))};
}

TEST(RangeDocSetTest, WindowsDoubleUpToTheirLimitAndRestartAfterAFarSeek) {
  std::vector<uint32_t> windows;
  const auto record = [&](uint32_t /*first*/, uint32_t rows) { windows.push_back(rows); };
  // 400,000 rows; only the last one matches, so every window is fetched by the first search.
  std::vector<uint64_t> values(400'000, 1);
  values.back() = 5;
  RangeDocSet<uint64_t> scan(full_column(values), 5, 5, record);
  EXPECT_EQ(scan.doc(), 399'999u);
  // The ten doubling windows cover 128 * 1023 = 130,944 rows; the next size, 131,072, is cut to
  // 100,000. The last window starts at row 330,944 with 69,056 rows left and is still reported as
  // 100,000, so the callback receives the window size, not the rows remaining.
  EXPECT_EQ(windows, (std::vector<uint32_t>{128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 100000,
                                             100000, 100000}));

  // Every row matches. A first seek and a seek 128 or more rows past the previous target
  // start over at 128 rows; a closer one keeps doubling.
  windows.clear();
  std::vector<uint32_t> firsts;
  // Construction already searches for the first match and fetches [0, 128), which is why `firsts`
  // begins with 0 although the first seek stays inside that window.
  RangeDocSet<uint64_t> dense(full_column(std::vector<uint64_t>(5000, 1)), 1, 1, [&](uint32_t first, uint32_t rows) {
    firsts.push_back(first);
    windows.push_back(rows);
  });
  EXPECT_EQ(dense.seek(127), 127u);    // the first seek: 128 rows next
  EXPECT_EQ(dense.advance(), 128u);     // fetches [128, 256)
  EXPECT_EQ(dense.seek(1000), 1000u);   // far: [1000, 1128)
  // Distances count from the previous target: 1100 - 1000 and 1200 - 1100 are both 100 and so
  // near, while 1000 - 127 = 873 was far.
  EXPECT_EQ(dense.seek(1100), 1100u);   // near, within the window
  EXPECT_EQ(dense.seek(1200), 1200u);   // near, past the window: [1200, 1456)
  EXPECT_EQ(firsts, (std::vector<uint32_t>{0, 128, 1000, 1200}));
  EXPECT_EQ(windows, (std::vector<uint32_t>{128, 128, 128, 256}));
  EXPECT_EQ(dense.seek(10), 1200u);  // backwards: stays
  EXPECT_EQ(dense.seek(4999), 4999u);
  EXPECT_EQ(dense.advance(), TERMINATED);
  EXPECT_EQ(dense.advance(), TERMINATED);
}

TEST(RangeDocSetTest, MultivaluedDocumentsComeOnceAcrossWindowBorders) {
  // Rows of two values each, both matching; row 128 sits on the first window's end.
  const uint32_t rows = 600;
  std::vector<uint32_t> starts;
  std::vector<uint64_t> values;
  // One start more than there are rows: the last one, 1200, closes row 599.
  for (uint32_t row = 0; row <= rows; ++row) starts.push_back(2 * row);
  for (uint32_t row = 0; row < rows; ++row) values.insert(values.end(), {7, 8});
  RangeDocSet<uint64_t> docs(multivalued_column(starts, values), 7, 8);
  std::vector<DocId> seen;
  for (DocId doc = docs.doc(); doc != TERMINATED; doc = docs.advance()) seen.push_back(doc);
  // Has to stop the test on a mismatch, since the next loop indexes `seen` by row.
  ASSERT_EQ(seen.size(), rows);
  for (uint32_t row = 0; row < rows; ++row) EXPECT_EQ(seen[row], row);

  // Indexes without rows give nothing.
  for (std::vector<uint32_t> no_rows : {std::vector<uint32_t>{}, std::vector<uint32_t>{0}}) {
    RangeDocSet<uint64_t> none(multivalued_column(no_rows, {}), 0, 10);
    EXPECT_EQ(none.doc(), TERMINATED);
    EXPECT_EQ(none.advance(), TERMINATED);
    EXPECT_EQ(none.seek(5), TERMINATED);
  }
  RangeDocSet<uint64_t> empty_index({kerrix_columnar::ColumnIndex(kerrix_columnar::EmptyIndex{300}),
                                     std::make_shared<VectorValues<uint64_t>>(std::vector<uint64_t>{})},
                                    0, 10);
  EXPECT_EQ(empty_index.doc(), TERMINATED);
}

}  // namespace
}  // namespace kerrix
