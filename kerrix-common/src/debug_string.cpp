/*
 * Renders text in double quotes with control characters escaped, and optional text as Some(...) or
 * None.
 */
#include "kerrix_common/debug_string.h"

#include <fmt/format.h>

namespace kerrix_common {

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
          // U+0080 to U+009F, the second control block.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else {
          // Bytes of longer UTF-8 sequences pass through one at a time, unchanged.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + quoted(*text) + ")" : "None";
}

}  // namespace kerrix_common
