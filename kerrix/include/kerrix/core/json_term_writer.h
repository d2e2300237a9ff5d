// Query-side writer of JSON terms: field, 'j', the path segments joined by 0x01, 0x00,
// the leaf's type code, then the value bytes the caller appends.
//
//   Term term = Term::with_capacity(16);
//   JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(Field{3}, "a.b", false, term);
//   writer.close_path_and_set_type(Type::Str);
//   term.append_bytes("x");   // 00 00 00 03 6A 61 01 62 00 73 78
//
// The writer borrows the term; the term must outlive it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "kerrix/schema/term.h"

namespace kerrix {

class JsonTermWriter {
 public:
  // `term` must hold only its header (else the process stops: a caller error).
  [[nodiscard]] static JsonTermWriter from_field_and_json_path(Field field, std::string_view json_path,
                                                               bool expand_dots, Term& term);
  void push_path_segment(std::string_view segment);
  void close_path_and_set_type(Type type);

 private:
  friend std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer, std::string_view text);
  JsonTermWriter(Term& term, bool expand_dots) : term_(&term), expand_dots_(expand_dots) {}
  void trim_to_end_of_path();

  std::vector<size_t> path_ends_{0};
  Term* term_;
  bool expand_dots_;
};

// The JSON term of `text` read as a typed value at the writer's path, trying in this order
// an RFC 3339 date-time (cut to whole seconds), an i64, a u64, an f64 and the words true
// and false; none when no reading succeeds. Leaves the writer's path open for other types.
[[nodiscard]] std::optional<Term> convert_to_fast_value_and_get_term(JsonTermWriter& writer, std::string_view text);

}  // namespace kerrix
