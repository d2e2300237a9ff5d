#include "cli/answer_text.h"

#include <array>

namespace vexdig::cli {
namespace {

// The UTF-8 forms of the white-space characters outside ASCII.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The length of the white-space character `text` starts with (`at_end`: ends with), 0 if none.
std::size_t space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
  const auto matches = [&](std::string_view space) { return at_end ? text.ends_with(space) : text.starts_with(space); };
  for (std::string_view space : kWideSpaces) {
    if (matches(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (const std::size_t n = space_length(text, false)) text.remove_prefix(n);
  while (const std::size_t n = space_length(text, true)) text.remove_suffix(n);
  return text;
}

}  // namespace vexdig::cli
