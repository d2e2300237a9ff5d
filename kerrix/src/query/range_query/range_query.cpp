/*
 * Turns a range over one field into a weight, by one of two routes. Fast fields whose type has a
 * column form get their byte bounds decoded to numbers or addresses and are scanned by column. The
 * others go to RangeWeight, which streams the terms between the bounds from the term dictionary
 * and gathers their documents in a bit set. Bounds are kept as raw value bytes until weight()
 * picks the route, so badly sized ones are reported there, not when the query is built.
 */
#include "kerrix/query/range_query/range_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "kerrix/index/segment_reader.h"
#include "kerrix/query/bitset_doc_set.h"
#include "kerrix/query/range_query/fast_field_range.h"
#include "kerrix/query/term_docs_bit_set.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix_common/debug_string.h"

namespace kerrix {

namespace {

// Prints bytes as numbers, "ab" as [97, 98]. The cast keeps bytes above 127 from printing as
// negative where char is signed.
std::string bytes_debug(std::string_view bytes) {
  std::string text = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(static_cast<uint8_t>(bytes[i]));
  }
  return text + "]";
}

std::string bound_debug(const Bound<std::string>& bound) {
  switch (bound.kind) {
    case Bound<std::string>::Kind::Included: return "Included(" + bytes_debug(bound.value) + ")";
    case Bound<std::string>::Kind::Excluded: return "Excluded(" + bytes_debug(bound.value) + ")";
    case Bound<std::string>::Kind::Unbounded: break;
  }
  return "Unbounded";
}

Bound<uint64_t> u64_code_bound(const Bound<std::string>& bound) {
  // Must come before the decoding, which reads eight bytes without looking at the size.
  if (!bound.is_unbounded() && bound.value.size() < 8) {
    throw KerrixError::invalid_argument(
        fmt::format("A range bound of a numeric, boolean or date field must be 8 bytes long, got {}", bound.value.size()));
  }
  return bound.map([](const std::string& bytes) {
    uint64_t code = 0;
    // The first byte is the most significant, so numeric order follows byte order: six zero bytes,
    // then 1 and 2, give 1 * 256 + 2 = 258.
    for (size_t i = 0; i < 8; ++i) code = (code << 8) | static_cast<uint8_t>(bytes[i]);
    return code;
  });
}

Bound<kerrix_columnar::Ipv6Addr> ip_bound(const Bound<std::string>& bound) {
  // The copy below takes exactly 16 bytes, so a shorter value would be read past its end.
  if (!bound.is_unbounded() && bound.value.size() != 16) {
    throw KerrixError::invalid_argument(
        fmt::format("An IP address bound must be 16 bytes long, got {}", bound.value.size()));
  }
  return bound.map([](const std::string& bytes) {
    kerrix_columnar::Ipv6Addr addr{};
    std::memcpy(addr.data(), bytes.data(), addr.size());
    return addr;
  });
}

bool has_column_form(Type type) {
  switch (type) {
    case Type::U64:
    case Type::I64:
    case Type::F64:
    case Type::Bool:
    case Type::Date:
    case Type::IpAddr: return true;
    default: return false;
  }
}

}  // namespace

// Gives the smallest string above all strings that start with the prefix, to be used as an
// excluded bound. Trailing 0xFF bytes cannot be raised, so they are cut and the byte before them
// goes up by one: "ab" followed by 0xFF gives "ac". An empty prefix, or one made only of 0xFF, has
// no such string and yields nullopt.
std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  const size_t last = prefix.find_last_not_of('\xFF');
  if (last == std::string_view::npos) return std::nullopt;
  std::string bound(prefix.substr(0, last + 1));
  bound.back() = static_cast<char>(static_cast<uint8_t>(bound.back()) + 1);
  return bound;
}

RangeQuery RangeQuery::from_terms(std::string field, Type value_type, const Bound<Term>& lower_bound,
                                  const Bound<Term>& upper_bound) {
  const auto value_bytes = [](const Term& term) { return std::string(term.value_bytes()); };
  return RangeQuery(std::move(field), value_type, lower_bound.map(value_bytes), upper_bound.map(value_bytes));
}

std::string RangeQuery::debug_format() const {
  return fmt::format("RangeQuery {{ field: {}, value_type: {}, lower_bound: {}, upper_bound: {}, limit: {} }}",
                     kerrix_common::quoted(field_), type_name(value_type_), bound_debug(lower_bound_),
                     bound_debug(upper_bound_), limit_ ? fmt::format("Some({})", *limit_) : "None");
}

std::unique_ptr<Weight> RangeQuery::weight(EnableScoring scoring) const {
  const Schema& schema = scoring.schema();
  Field field;
  try {
    field = schema.get_field(field_);
  } catch (const SchemaError&) {
    throw KerrixError::field_not_found(field_);
  }
  const FieldEntry& entry = schema.get_field_entry(field);
  const Type field_type = entry.field_type.value_type();
  if (field_type != value_type_) {
    throw KerrixError::schema_error(fmt::format("Create a range query of the type {}, when the field given was of type {}",
                                                type_name(value_type_), type_name(field_type)));
  }
  // Other types, such as text, use the term dictionary even when the field is fast. The limit is
  // passed on by that route alone.
  if (entry.is_fast() && has_column_form(value_type_)) {
    if (entry.field_type.kind() == FieldKind::IpAddr) {
      // Decoded in its own statement because the evaluation order of arguments is unspecified;
      // when both bounds are bad, the lower one is reported.
      Bound<kerrix_columnar::Ipv6Addr> lower = ip_bound(lower_bound_);
      return std::make_unique<IPFastFieldRangeWeight>(field_, lower, ip_bound(upper_bound_));
    }
    Bound<uint64_t> lower = u64_code_bound(lower_bound_);
    return std::make_unique<FastFieldRangeWeight>(field_, lower, u64_code_bound(upper_bound_));
  }
  return std::make_unique<RangeWeight>(field_, lower_bound_, upper_bound_, limit_);
}

// Builds the whole result up front. A document holding several terms of the range sets the same
// bit again, so it is returned once.
std::unique_ptr<Scorer> RangeWeight::scorer(const SegmentReader& reader, Score boost) const {
  kerrix_common::BitSet docs = kerrix_common::BitSet::new_empty(reader.max_doc());
  Field field;
  try {
    field = reader.schema().get_field(field_);
  } catch (const SchemaError&) {
    throw KerrixError::field_not_found(field_);
  }
  const std::shared_ptr<const InvertedIndexReader> index = reader.inverted_index(field);
  TermStreamerBuilder range = index->terms().range();
  if (lower_bound_.kind == Bound<std::string>::Kind::Included) range.ge(lower_bound_.value);
  if (lower_bound_.kind == Bound<std::string>::Kind::Excluded) range.gt(lower_bound_.value);
  if (upper_bound_.kind == Bound<std::string>::Kind::Included) range.le(upper_bound_.value);
  if (upper_bound_.kind == Bound<std::string>::Kind::Excluded) range.lt(upper_bound_.value);
  TermStreamer terms = convert_errors([&] { return range.into_stream(); });
  uint64_t read = 0;
  while (convert_errors([&] { return terms.advance(); })) {
    // The limit counts terms, not documents. With a limit of 2, the third term is reached but its
    // postings are not read; a limit of 0 gives an empty result.
    if (limit_ && read >= *limit_) break;
    insert_term_docs(*index, terms.value(), docs);
    ++read;
  }
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

// Rebuilds the full bit set to test a single document, so its cost grows with the range.
Explanation RangeWeight::explain(const SegmentReader& reader, DocId doc) const {
  const std::unique_ptr<Scorer> scorer = this->scorer(reader, 1.0f);
  if (scorer->seek(doc) != doc) throw does_not_match(doc);
  return Explanation("RangeQuery", 1.0f);
}

}  // namespace kerrix
