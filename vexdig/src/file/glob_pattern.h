// One gitignore-style glob, compiled once and matched against slash-separated relative
// paths (no leading or trailing slash).
//
//   "*" matches any run of characters within one path component, "?" one character other
//   than "/", "[a-z]" / "[!a-z]" / "[^a-z]" / "[[:alpha:]]" one character of a set (never
//   "/"), "\x" the character x. A "**" component matches any number of whole components:
//   "**/a" matches "a" and "x/y/a", "a/**/b" matches "a/b" and "a/x/b", and a trailing
//   "a/**" everything inside "a" (but not "a" itself). Other runs of "*" act as one "*".
//
// A malformed glob (an unclosed "[", a trailing "\") compiles to one that matches nothing.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexdig {

class GlobPattern {
 public:
  explicit GlobPattern(std::string_view glob);

  [[nodiscard]] bool matches(std::string_view path) const;

 private:
  enum class TokenKind : std::uint8_t { Literal, AnyChar, Star, Set };
  struct Token {
    TokenKind kind;
    char literal = 0;
    std::uint16_t set = 0;  // index into sets_
  };
  // One path component of the glob; `any_components` is a "**" component.
  struct Component {
    bool any_components = false;
    bool literal_only = false;
    std::string literal;  // the component's text when literal_only
    std::vector<Token> tokens;
  };

  [[nodiscard]] bool component_matches(const Component& component, std::string_view text) const;

  std::vector<Component> components_;
  std::vector<std::bitset<256>> sets_;
  bool valid_ = true;
};

}  // namespace vexdig
