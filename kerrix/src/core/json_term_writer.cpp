#include "kerrix/core/json_term_writer.h"

#include <algorithm>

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
  if (path_ends_.size() > 1) bytes.back() = '\x01';
  size_t start = bytes.size();
  bytes.append(segment);
  if (expand_dots_) std::replace(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end(), '.', '\x01');
  bytes.push_back('\x01');
  path_ends_.push_back(bytes.size() - Term::kHeaderLen);
}

void JsonTermWriter::close_path_and_set_type(Type type) {
  trim_to_end_of_path();
  std::string& bytes = term_->mutable_bytes();
  if (bytes.size() > Term::kHeaderLen) bytes.back() = '\0';
  bytes.push_back(static_cast<char>(type));
}

}  // namespace kerrix
