// Documents whose value of one field lies between two bounds. Numeric, boolean, date and
// IP fast fields are answered from their column (fast_field_range.h); every other field
// walks its term dictionary between the bounds and gathers the postings of the terms met.
// Every match scores the boost.
//
//   RangeQuery query("chunk_id", Type::U64, Bound<std::string>::included(Term::from_field_u64(id, 2).value_bytes()),
//                    Bound<std::string>::included(Term::from_field_u64(id, 4).value_bytes()));
//   RangeQuery prefix("content", Type::Str, Bound<std::string>::included("ca"), Bound<std::string>::excluded("cb"), 50);
//
// Bounds are term value bytes (the term without its field and type header), so they
// compare in the dictionary's byte order. Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kerrix/query/bound.h"
#include "kerrix/query/query.h"

namespace kerrix {

class RangeQuery final : public Query {
 public:
  // `limit`: the largest number of dictionary terms whose postings are gathered.
  RangeQuery(std::string field, Type value_type, Bound<std::string> lower_bound, Bound<std::string> upper_bound,
             std::optional<uint64_t> limit = std::nullopt)
      : field_(std::move(field)),
        value_type_(value_type),
        lower_bound_(std::move(lower_bound)),
        upper_bound_(std::move(upper_bound)),
        limit_(limit) {}
  // Bounds given as terms of the field: their value bytes.
  [[nodiscard]] static RangeQuery from_terms(std::string field, Type value_type, const Bound<Term>& lower_bound,
                                             const Bound<Term>& upper_bound);

  [[nodiscard]] const std::string& field() const { return field_; }
  [[nodiscard]] Type value_type() const { return value_type_; }
  [[nodiscard]] const Bound<std::string>& lower_bound() const { return lower_bound_; }
  [[nodiscard]] const Bound<std::string>& upper_bound() const { return upper_bound_; }
  [[nodiscard]] std::optional<uint64_t> limit() const { return limit_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<RangeQuery>(*this); }
  // RangeQuery { field: "chunk_id", value_type: U64, lower_bound: Included([0, ..]), upper_bound: Unbounded, limit: None }
  [[nodiscard]] std::string debug_format() const override;
  // Throws KerrixError: FieldNotFound for an unknown field; SchemaError "Create a range query
  // of the type I64, when the field given was of type U64" for another value type;
  // InvalidArgument for an IP bound that is not 16 bytes ("An IP address bound must be 16
  // bytes long, got N") or a u64, i64, f64, bool or date bound of fewer than 8 bytes.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;

 private:
  std::string field_;
  Type value_type_;
  Bound<std::string> lower_bound_;
  Bound<std::string> upper_bound_;
  std::optional<uint64_t> limit_;
};

// The dictionary walk: the postings of the first `limit` terms between the bounds, in one
// bit set per segment.
class RangeWeight final : public Weight {
 public:
  RangeWeight(std::string field, Bound<std::string> lower_bound, Bound<std::string> upper_bound,
              std::optional<uint64_t> limit)
      : field_(std::move(field)),
        lower_bound_(std::move(lower_bound)),
        upper_bound_(std::move(upper_bound)),
        limit_(limit) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "RangeQuery", 1.0.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

 private:
  std::string field_;
  Bound<std::string> lower_bound_;
  Bound<std::string> upper_bound_;
  std::optional<uint64_t> limit_;
};

// The exclusive upper bound of all byte strings that start with `prefix`: the prefix cut
// after its last byte that is not 0xFF, that byte increased by one; none when the prefix is
// empty or all 0xFF.
[[nodiscard]] std::optional<std::string> prefix_upper_bound(std::string_view prefix);

}  // namespace kerrix
