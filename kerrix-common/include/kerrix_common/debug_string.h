// Debug forms shared by the engine's messages: a text or path between double quotes with
// escapes, an optional text as None or Some("...").
//
//   quoted("a\"b") == "\"a\\\"b\""
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kerrix_common {

// The text between double quotes; double quotes and backslashes are escaped with a
// backslash, line feed, carriage return, tab and NUL as \n, \r, \t and \0, other control
// characters (C0, DEL and the UTF-8 form of U+0080 to U+009F) as \u{hex}. Other bytes are
// copied unchanged.
[[nodiscard]] std::string quoted(std::string_view text);

// "None", or "Some(" + quoted(text) + ")".
[[nodiscard]] std::string quoted_optional(const std::optional<std::string>& text);

}  // namespace kerrix_common
