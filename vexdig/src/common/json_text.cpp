/*
 * Writes JSON strings and floats straight to text, with json_string reserving room for the text
 * and its quotes before append_json_string copies it byte by byte.
 */
#include "common/json_text.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>

namespace vexdig {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

std::string json_f32(float value) {
  // JSON has no number form for infinities or NaN.
  if (!std::isfinite(value)) return "null";
  char buffer[32];
  // Without a format, to_chars gives the shortest text that reads back exactly.
  auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), value);
  return std::string(buffer, ec == std::errc{} ? end : buffer);
}

}  // namespace vexdig
