// Hierarchical category paths such as /electronics/phones. The encoded form joins the
// segments with the byte 0x00 (the root is the empty string); the text form writes each
// segment after a slash, a backslash making the next character literal.
//
//   Facet f = Facet::from_text("/a/b");   // encoded "a\0b"
//   f.to_path_string();                   // "/a/b"
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kerrix {

// "Failed to parse the facet string: '<text>'"; `text()` is the rejected text.
class FacetParseError : public std::runtime_error {
 public:
  explicit FacetParseError(std::string text);
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

class Facet {
 public:
  Facet() = default;  // the root

  // Throws FacetParseError for the empty text and for a text not starting with '/'.
  [[nodiscard]] static Facet from_text(std::string_view text);
  [[nodiscard]] static Facet from_encoded(std::string encoded) { return Facet(std::move(encoded)); }

  [[nodiscard]] const std::string& encoded() const { return encoded_; }
  [[nodiscard]] bool is_root() const { return encoded_.empty(); }
  // The text form; '/' and '\' inside a segment are written escaped, so it parses back to
  // this facet.
  [[nodiscard]] std::string to_path_string() const;
  // "Facet(<path>)".
  [[nodiscard]] std::string debug_string() const { return "Facet(" + to_path_string() + ")"; }

  auto operator<=>(const Facet&) const = default;

 private:
  explicit Facet(std::string encoded) : encoded_(std::move(encoded)) {}
  std::string encoded_;
};

}  // namespace kerrix
