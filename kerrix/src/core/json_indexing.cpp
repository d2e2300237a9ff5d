/*
 * Walks a JSON object depth-first and posts its leaves under terms made of a path id, a type byte
 * and the value. Path ids are handed out in order of first sight; unordered_to_ordered_ids later
 * maps them to their rank among the sorted paths. Text goes through the analyzer, other leaves
 * through fixed_width_code.
 */
#include "kerrix/core/json_indexing.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "kerrix/kerrix_error.h"
#include "kerrix/schema/term.h"

namespace kerrix {

// Dates are cut to whole seconds, so two instants within one second share a code.
// convert_to_fast_value_and_get_term encodes through this function too, which keeps query terms
// equal to indexed ones.
std::optional<FixedWidthCode> fixed_width_code(const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::U64:
      return FixedWidthCode{Type::U64, *value.as_u64()};
    case ValueKind::I64:
      return FixedWidthCode{Type::I64, i64_to_u64(*value.as_i64())};
    case ValueKind::F64:
      return FixedWidthCode{Type::F64, f64_to_u64(*value.as_f64())};
    case ValueKind::Bool:
      return FixedWidthCode{Type::Bool, *value.as_bool() ? 1u : 0u};
    case ValueKind::Date:
      return FixedWidthCode{Type::Date, i64_to_u64(truncate_to_seconds(*value.as_date()).into_timestamp_nanos())};
    default:
      return std::nullopt;
  }
}

// An id is the path's index in paths_, so ids run from 0 without gaps.
uint32_t PathToUnorderedId::get_or_allocate_unordered_id(std::string_view path) {
  std::string key(path);
  if (auto known = ids_.find(key); known != ids_.end()) return known->second;
  const auto id = static_cast<uint32_t>(paths_.size());
  paths_.push_back(key);
  ids_.emplace(std::move(key), id);
  return id;
}

std::vector<std::string> PathToUnorderedId::sorted_paths() const {
  std::vector<std::string> sorted = paths_;
  std::ranges::sort(sorted);
  return sorted;
}

std::vector<uint32_t> PathToUnorderedId::unordered_to_ordered_ids() const {
  std::vector<uint32_t> by_rank(paths_.size());
  std::iota(by_rank.begin(), by_rank.end(), 0u);
  // Paths "b", "c", "a" have ids 0, 1, 2; by_rank becomes {2, 0, 1}, and inverting it below gives
  // {1, 2, 0}, so "a" (id 2) ranks 0.
  std::ranges::sort(by_rank, [&](uint32_t a, uint32_t b) { return paths_[a] < paths_[b]; });
  std::vector<uint32_t> ordered(paths_.size());
  for (uint32_t rank = 0; rank < by_rank.size(); ++rank) ordered[by_rank[rank]] = rank;
  return ordered;
}

namespace {

// The most significant byte comes first, so comparing terms byte by byte orders them by id.
void append_u32_be(std::string& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

[[noreturn]] void unsupported(std::string_view what) {
  throw KerrixError::schema_error(fmt::format("not implemented: {} support in dynamic fields is not yet implemented",
                                              what));
}

}  // namespace

void JsonIndexer::index_object(DocId doc, const OwnedObject& object) {
  for (const auto& [key, value] : object.members()) {
    path.push(key);
    index_value(doc, value);
    path.pop();
  }
}

void JsonIndexer::index_value(DocId doc, const OwnedValue& value) {
  switch (value.kind()) {
    case ValueKind::Object:
      index_object(doc, *value.as_object());
      return;
    case ValueKind::Array:
      // Elements keep the array's own path: {"a": [1, 2]} posts two values under "a".
      for (const OwnedValue& element : *value.as_array()) index_value(doc, element);
      return;
    case ValueKind::Null:
      return;
    case ValueKind::Facet:
      unsupported("Facet");
    case ValueKind::Bytes:
      unsupported("Bytes");
    case ValueKind::IpAddr:
      unsupported("IP address");
    case ValueKind::PreTokStr:
      unsupported("Pre-tokenized string");
    default:
      break;
  }
  // Reached only by leaves, so objects, empty arrays and nulls allocate no path id.
  const uint32_t path_id = path_ids.get_or_allocate_unordered_id(path.as_bytes());
  term.clear_value();
  append_u32_be(term.mutable_bytes(), path_id);
  if (const std::string* text = value.as_str()) {
    term.mutable_bytes().push_back(static_cast<char>(Type::Str));
    postings_writer.index_text(doc, *analyzer.token_stream(*text), term, context, positions[path_id]);
  } else {
    const FixedWidthCode leaf = *fixed_width_code(value);
    term.mutable_bytes().push_back(static_cast<char>(leaf.type));
    term.append_u64_be(leaf.code);
    postings_writer.subscribe(doc, 0, term, context);
  }
  term.clear_value();
}

}  // namespace kerrix
