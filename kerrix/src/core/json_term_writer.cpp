/*
 * Builds terms for a JSON field inside one Term that the caller owns and the writer reuses. The
 * path follows the term header, each segment ended by \x01; closing the path turns the last \x01
 * into \0 and adds the type byte. path_ends_ holds the path length after each segment, so whatever
 * was written behind the path can be trimmed off.
 */
#include "kerrix/core/json_term_writer.h"

#include <algorithm>
#include <variant>

#include "kerrix/core/json_indexing.h"
#include "kerrix/query/query_parser/literal_readers.h"
#include "kerrix_common/json_path.h"

namespace kerrix {

JsonTermWriter JsonTermWriter::from_field_and_json_path(Field field, std::string_view json_path, bool expand_dots,
                                                        Term& term) {
  term.set_field_and_type(field, Type::Json);
  JsonTermWriter writer(term, expand_dots);
  for (const auto& segment : kerrix_common::split_json_path(json_path)) writer.push_path_segment(segment);
  return writer;
}

void JsonTermWriter::trim_to_end_of_path() {
  term_->mutable_bytes().resize(Term::kHeaderLen + path_ends_.back());
}

void JsonTermWriter::push_path_segment(std::string_view segment) {
  trim_to_end_of_path();
  std::string& bytes = term_->mutable_bytes();
  // The path may have been closed before, which left \0 here; a further segment needs the
  // separator back.
  if (path_ends_.size() > 1) bytes.back() = '\x01';
  size_t start = bytes.size();
  bytes.append(segment);
  // With expand_dots_, "a.b" gives the same bytes as the segments "a" and "b", but only one entry
  // in path_ends_.
  if (expand_dots_) std::replace(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), '.', '\x01');
  bytes.push_back('\x01');
  path_ends_.push_back(bytes.size() - Term::kHeaderLen);
}

void JsonTermWriter::close_path_and_set_type(Type type) {
  trim_to_end_of_path();
  std::string& bytes = term_->mutable_bytes();
  // Without a segment this byte would belong to the header, so it is left alone.
  if (bytes.size() > Term::kHeaderLen) bytes.back() = '\0';
  bytes.push_back(static_cast<char>(type));
}

namespace {

// The order decides the type: "12" is taken as i64 before u64 or f64 are tried.
std::optional<OwnedValue> typed_value_of(std::string_view text) {
  if (auto v = read_date(text); std::holds_alternative<kerrix_common::DateTime>(v)) {
    return OwnedValue::date(std::get<kerrix_common::DateTime>(v));
  }
  if (auto v = read_i64(text); std::holds_alternative<int64_t>(v)) return OwnedValue::i64(std::get<int64_t>(v));
  if (auto v = read_u64(text); std::holds_alternative<uint64_t>(v)) return OwnedValue::u64(std::get<uint64_t>(v));
  if (double v = 0; read_f64(text, v)) return OwnedValue::f64(v);
  if (bool v = false; read_bool(text, v)) return OwnedValue::boolean(v);
  return std::nullopt;
}

}  // namespace

std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer, std::string_view text) {
  const std::optional<OwnedValue> value = typed_value_of(text);
  if (!value) return std::nullopt;
  const FixedWidthCode leaf = *fixed_width_code(*value);
  writer.close_path_and_set_type(leaf.type);
  // The value goes into a copy, so the writer's own term ends at the type byte.
  Term typed = *writer.term_;
  typed.append_u64_be(leaf.code);
  return typed;
}

}  // namespace kerrix
