// Paths inside JSON fields. A path's bytes are its segments joined by 0x01; with dot
// expansion on, every '.' of a pushed segment becomes 0x01 too, so a key "a.b" and a key
// "b" nested in "a" give the same path.
//
//   JsonPathWriter path;
//   path.push("attrs"); path.push("color");   // "attrs\x01color"
//   path.pop();                               // "attrs"
//   split_json_path("a\\.b.c");              // {"a.b", "c"}
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kerrix_common {

// Cuts `text` at every unescaped '.'; a backslash is dropped and the character after it is
// taken literally (a trailing backslash is dropped). The empty text gives one empty segment.
[[nodiscard]] std::vector<std::string> split_json_path(std::string_view text);

class JsonPathWriter {
 public:
  void push(std::string_view segment);
  // Back to the length before the matching push; nothing with no push left.
  void pop();
  // Empties the path and pushes `root` with dot expansion off.
  void set_path(std::string_view root);
  void clear();
  void set_expand_dots(bool on) { expand_dots_ = on; }
  [[nodiscard]] bool expand_dots() const { return expand_dots_; }
  [[nodiscard]] const std::string& as_bytes() const { return path_; }

 private:
  std::string path_;
  std::vector<size_t> lengths_;
  bool expand_dots_ = false;
};

}  // namespace kerrix_common
