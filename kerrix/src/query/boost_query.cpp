/*
 * Scales the score of an inner query by a factor and prints that factor as a plain decimal. The
 * inner weight is wrapped only when scoring is on, and explain shows the boost as a node with the
 * inner explanation below it.
 */
#include "kerrix/query/boost_query.h"

#include <fmt/format.h>

#include <charconv>

namespace kerrix {

std::string shortest_decimal(float value) {
  // The shortest round-trip digits in scientific form ("-d.ddde±x"), written out in full.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view scientific(buffer, static_cast<size_t>(written.ptr - buffer));
  const size_t e = scientific.find('e');
  if (e == std::string_view::npos) return std::string(scientific);  // inf, nan
  std::string_view mantissa = scientific.substr(0, e);
  std::string text;
  if (mantissa.starts_with('-')) {
    text = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars does not accept a leading plus, so it is stepped over; a minus is parsed with the
  // number.
  std::from_chars(exponent_text.data() + (exponent_text.starts_with('+') ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // The value is 0.digits × 10^point.
  const int point = exponent + 1;
  // 0.05 is 5e-02, so point is -1 and one zero goes between "0." and the 5. 100 is 1e+02, so point
  // is 3 and two zeros follow the 1. 1.5 has digits 15 and point 1, so the digits are split after
  // the first.
  if (point <= 0) {
    text += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    text += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    text += digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return text;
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
  // This moves inner away, so its value has to be read before, as the line above does.
  node.add_detail(std::move(inner));
  return node;
}

}  // namespace kerrix
