// Pieces of hand-written compact JSON, shared by the writers whose key order and number
// forms are fixed (the search document, the HTTP answers).
//
//   out += json_string("a\"b");   // "a\"b"
//   out += json_f32(1.0f / 21);   // 0.04761905
#pragma once

#include <string>
#include <string_view>

namespace vexdig {

// `text` as a JSON string literal, quotation marks included: ", \ and control characters
// escaped, everything else (UTF-8 included) as it is.
[[nodiscard]] std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// `value` as the shortest decimal text that reads back as the same f32; "null" when it is
// not finite.
[[nodiscard]] std::string json_f32(float value);

}  // namespace vexdig
