/*
 * Splits dotted paths into segments and builds paths joined by the byte 0x01, where one pop undoes
 * one push.
 */
#include "kerrix_common/json_path.h"

#include <algorithm>

namespace kerrix_common {

std::vector<std::string> split_json_path(std::string_view text) {
  std::vector<std::string> segments;
  std::string current;
  bool escaped = false;
  for (char c : text) {
    // A backslash makes the next character literal, so a\.b.c gives "a.b" and "c".
    if (escaped) {
      current.push_back(c);
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '.') {
      segments.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  segments.push_back(std::move(current));
  return segments;
}

void JsonPathWriter::push(std::string_view segment) {
  // Saved before the separator is added, so pop removes both separator and segment.
  lengths_.push_back(path_.size());
  if (!path_.empty()) path_.push_back('\x01');
  size_t start = path_.size();
  path_.append(segment);
  // Starts at the new segment, leaving dots in earlier ones alone.
  if (expand_dots_) std::replace(path_.begin() + static_cast<std::ptrdiff_t>(start), path_.end(), '.', '\x01');
}

void JsonPathWriter::pop() {
  if (lengths_.empty()) return;
  path_.resize(lengths_.back());
  lengths_.pop_back();
}

void JsonPathWriter::set_path(std::string_view root) {
  clear();
  // Turned off before the push so that dots in root stay; later pushes see the same setting.
  expand_dots_ = false;
  push(root);
}

void JsonPathWriter::clear() {
  path_.clear();
  lengths_.clear();
}

}  // namespace kerrix_common
