#include "kerrix/query/boost_query.h"

#include <fmt/format.h>

#include <charconv>

namespace kerrix {

std::string shortest_decimal(float value) {
  // Fixed notation without a precision gives the shortest digits that read back as `value`.
  char digits[128];
  const auto written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  return std::string(digits, written.ptr);
}

std::unique_ptr<Query> BoostQuery::clone() const { return std::make_unique<BoostQuery>(query_->clone(), boost_); }

std::string BoostQuery::debug_format() const {
  return fmt::format("Boost(query={}, boost={})", query_->debug_format(), shortest_decimal(boost_));
}

std::unique_ptr<Weight> BoostQuery::weight(EnableScoring scoring) const {
  std::unique_ptr<Weight> inner = query_->weight(scoring);
  if (!scoring.is_scoring_enabled()) return inner;
  return std::make_unique<BoostWeight>(std::move(inner), boost_);
}

Explanation BoostWeight::explain(const SegmentReader& reader, DocId doc) const {
  Explanation inner = weight_->explain(reader, doc);
  Explanation node(fmt::format("Boost x{} of ...", shortest_decimal(boost_)), inner.value() * boost_);
  node.add_detail(std::move(inner));
  return node;
}

}  // namespace kerrix
