/*
 * Compiles a gitignore-style glob into a list of path components and tests paths against it. The
 * constructor cuts the text at each "/" and turns a component into tokens; bracket expressions
 * become 256-bit sets kept apart, which the tokens refer to by index. Matching uses the same
 * backtracking on two levels: matches() lines up whole components, and component_matches()
 * compares the characters inside one. A parse error clears valid_, which matches() checks before
 * it looks at the possibly half-filled component list.
 */
#include "file/glob_pattern.h"

#include <array>
#include <cctype>
#include <cstddef>

namespace vexdig {
namespace {

// A lone "*" does not count, because it has to stay within one component, while two or more stars
// may span several.
bool is_run_of_stars(std::string_view component) {
  return component.size() >= 2 && component.find_first_not_of('*') == std::string_view::npos;
}

// The character classes of bracket expressions, in the C locale.
bool add_named_class(std::string_view name, std::bitset<256>& set) {
  static const std::array<std::pair<std::string_view, int (*)(int)>, 12> kClasses = {{
      {"alnum", [](int c) { return std::isalnum(c); }},
      {"alpha", [](int c) { return std::isalpha(c); }},
      {"blank", [](int c) { return static_cast<int>(c == ' ' || c == '\t'); }},
      {"cntrl", [](int c) { return std::iscntrl(c); }},
      {"digit", [](int c) { return std::isdigit(c); }},
      {"graph", [](int c) { return std::isgraph(c); }},
      {"lower", [](int c) { return std::islower(c); }},
      {"print", [](int c) { return std::isprint(c); }},
      {"punct", [](int c) { return std::ispunct(c); }},
      {"space", [](int c) { return std::isspace(c); }},
      {"upper", [](int c) { return std::isupper(c); }},
      {"xdigit", [](int c) { return std::isxdigit(c); }},
  }};
  for (const auto& [class_name, test] : kClasses) {
    if (class_name != name) continue;
    // Only codes 0 to 127 are tried, so a byte of 128 or more belongs to no named class.
    for (int c = 0; c < 128; ++c) {
      if (test(c) != 0) set.set(static_cast<std::size_t>(c));
    }
    return true;
  }
  // An unknown name makes parse_set() fail too, so the whole glob then matches nothing.
  return false;
}

// Parses the bracket expression starting after "[" at `i`; on success `i` is past the "]".
bool parse_set(std::string_view glob, std::size_t& i, std::bitset<256>& set) {
  bool negated = false;
  if (i < glob.size() && (glob[i] == '!' || glob[i] == '^')) {
    negated = true;
    ++i;
  }
  // A "]" in first place, also right after "!" or "^", is a member and not the end: "[]a]" holds
  // "]" and "a".
  bool first = true;
  while (true) {
    if (i >= glob.size()) return false;
    char c = glob[i];
    if (c == ']' && !first) {
      ++i;
      break;
    }
    first = false;
    if (c == '[' && i + 1 < glob.size() && glob[i + 1] == ':') {
      const auto end = glob.find(":]", i + 2);
      if (end == std::string_view::npos) return false;
      if (!add_named_class(glob.substr(i + 2, end - i - 2), set)) return false;
      i = end + 2;
      continue;
    }
    if (c == '\\') {
      if (++i >= glob.size()) return false;
      c = glob[i];
    }
    ++i;
    // A "-" forms a range only when a member follows it. In "[a-]" the next character is "]", so
    // the "-" is added as a plain member in the next round.
    if (i + 1 < glob.size() && glob[i] == '-' && glob[i + 1] != ']') {
      std::size_t j = i + 1;
      char high = glob[j];
      if (high == '\\') {
        if (++j >= glob.size()) return false;
        high = glob[j];
      }
      i = j + 1;
      const auto lo = static_cast<unsigned char>(c);
      const auto hi = static_cast<unsigned char>(high);
      // The counter is wider than a byte, so a range that ends at 255 still terminates. A reversed
      // range such as "z-a" adds nothing.
      for (unsigned v = lo; v <= hi; ++v) set.set(v);
      continue;
    }
    set.set(static_cast<unsigned char>(c));
  }
  if (negated) set.flip();
  // Flipping "[!a]" switches on all other bytes, "/" among them, so the separator is cleared after
  // the flip.
  set.reset('/');
  return true;
}

// Offset just past the component that starts at `from`.
std::size_t component_end(std::string_view path, std::size_t from) {
  const auto slash = path.find('/', from);
  return slash == std::string_view::npos ? path.size() : slash;
}

}  // namespace

GlobPattern::GlobPattern(std::string_view glob) {
  std::size_t start = 0;
  // With "<=", an empty glob or one ending in "/" still yields a last, empty component. After the
  // last component, start is size + 1, which ends the loop and also marks a trailing "**" below.
  while (start <= glob.size()) {
    const auto end = component_end(glob, start);
    const std::string_view text = glob.substr(start, end - start);
    start = end + 1;
    Component component;
    if (is_run_of_stars(text)) {
      component.any_components = true;
      // A trailing "**" needs at least one component to match: it is "*" followed by "**".
      if (start > glob.size()) {
        Component one;
        one.tokens.push_back({TokenKind::Star});
        components_.push_back(std::move(one));
      }
      components_.push_back(std::move(component));
      continue;
    }
    bool literal_only = true;
    for (std::size_t i = 0; i < text.size();) {
      const char c = text[i++];
      switch (c) {
        case '*':
          literal_only = false;
          // One star already matches any run, so "a**b" gets the same tokens as "a*b".
          if (component.tokens.empty() || component.tokens.back().kind != TokenKind::Star) {
            component.tokens.push_back({TokenKind::Star});
          }
          break;
        case '?':
          literal_only = false;
          component.tokens.push_back({TokenKind::AnyChar});
          break;
        case '[': {
          std::bitset<256> set;
          // The text was cut at "/" beforehand, so "[a/b]" arrives here as "[a", which is unclosed
          // and invalidates the glob.
          if (!parse_set(text, i, set)) {
            valid_ = false;
            return;
          }
          literal_only = false;
          component.tokens.push_back({TokenKind::Set, 0, static_cast<std::uint16_t>(sets_.size())});
          sets_.push_back(set);
          break;
        }
        case '\\':
          if (i >= text.size()) {
            valid_ = false;
            return;
          }
          component.tokens.push_back({TokenKind::Literal, text[i++]});
          component.literal += text[i - 1];
          break;
        default: component.tokens.push_back({TokenKind::Literal, c}); component.literal += c;
      }
    }
    component.literal_only = literal_only;
    components_.push_back(std::move(component));
  }
}

bool GlobPattern::component_matches(const Component& component, std::string_view text) const {
  if (component.literal_only) return component.literal == text;
  const auto& tokens = component.tokens;
  const auto one = [&](const Token& token, char c) {
    switch (token.kind) {
      case TokenKind::Literal: return token.literal == c;
      case TokenKind::AnyChar: return true;
      case TokenKind::Set: return sets_[token.set].test(static_cast<unsigned char>(c));
      case TokenKind::Star: return false;
    }
    return false;
  };
  // Wildcard matching with backtracking to the last star: linear in practice, O(n*m) at worst.
  std::size_t ti = 0, pi = 0, star_pi = SIZE_MAX, star_ti = 0;
  while (ti < text.size()) {
    if (pi < tokens.size() && tokens[pi].kind == TokenKind::Star) {
      star_pi = pi++;
      star_ti = ti;
    } else if (pi < tokens.size() && one(tokens[pi], text[ti])) {
      ++pi;
      ++ti;
    } else if (star_pi != SIZE_MAX) {
      // Let the last star take one more character and retry the tokens after it. For "*ab" on
      // "aab", "b" fails at offset 1, so the star takes the first "a" and "ab" then matches from
      // offset 1.
      pi = star_pi + 1;
      ti = ++star_ti;
    } else {
      return false;
    }
  }
  while (pi < tokens.size() && tokens[pi].kind == TokenKind::Star) ++pi;
  return pi == tokens.size();
}

bool GlobPattern::matches(std::string_view path) const {
  if (!valid_) return false;
  // The same backtracking as within a component, one level up: "**" components are the
  // stars, every other component matches exactly one path component.
  std::size_t ti = 0, pi = 0, star_pi = SIZE_MAX, star_ti = 0;
  const std::size_t end = path.size() + 1;  // offset past the last component
  while (ti < end) {
    if (pi < components_.size() && components_[pi].any_components) {
      star_pi = pi++;
      star_ti = ti;
      continue;
    }
    const auto component_stop = component_end(path, ti);
    if (pi < components_.size() && component_matches(components_[pi], path.substr(ti, component_stop - ti))) {
      ++pi;
      ti = component_stop + 1;
    } else if (star_pi != SIZE_MAX) {
      pi = star_pi + 1;
      star_ti = component_end(path, star_ti) + 1;
      ti = star_ti;
    } else {
      return false;
    }
  }
  while (pi < components_.size() && components_[pi].any_components) ++pi;
  return pi == components_.size();
}

}  // namespace vexdig
