// A query whose scores are those of another query times a factor.
//
//   BoostQuery boosted(std::make_unique<AllQuery>(), 3.0f);   // every document scores 3
//
// With scoring disabled it builds the inner weight alone.
#pragma once

#include <memory>
#include <string>

#include "kerrix/query/query.h"

namespace kerrix {

class BoostQuery final : public Query {
 public:
  BoostQuery(std::unique_ptr<Query> query, Score boost) : query_(std::move(query)), boost_(boost) {}

  [[nodiscard]] const Query& query() const { return *query_; }
  [[nodiscard]] Score boost() const { return boost_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override;
  [[nodiscard]] std::string debug_format() const override;
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override {
    query_->query_terms(visitor);
  }

 private:
  std::unique_ptr<Query> query_;
  Score boost_;
};

class BoostWeight final : public Weight {
 public:
  BoostWeight(std::unique_ptr<Weight> weight, Score boost) : weight_(std::move(weight)), boost_(boost) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override {
    return weight_->scorer(reader, boost * boost_);
  }
  // "Boost x<boost> of ..." over the inner explanation.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;
  [[nodiscard]] uint32_t count(const SegmentReader& reader) const override { return weight_->count(reader); }

 private:
  std::unique_ptr<Weight> weight_;
  Score boost_;
};

// The shortest decimal that reads back as `value`, without exponent: 2 for 2.0, 0.5 for 0.5.
[[nodiscard]] std::string shortest_decimal(float value);

}  // namespace kerrix
