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
  JsonTermWriter(Term& term, bool expand_dots) : term_(&term), expand_dots_(expand_dots) {}
  void trim_to_end_of_path();

  std::vector<size_t> path_ends_{0};
  Term* term_;
  bool expand_dots_;
};

}  // namespace kerrix
