/*
 * Parses JSON text and reports failures as an Error with a readable position. The nesting depth is
 * measured by a separate scan before the library parser sees the text, so input that is too deep
 * is refused early. Library messages are stripped of their own prefix, because the position is
 * worked out here from the byte offset.
 */
#include "common/json_read.h"

#include <fmt/format.h>

#include "common/error.h"

namespace vexdig {
namespace {

// "line L, column C" of a byte offset, both counted from 1.
std::string position_of(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      // Columns count bytes, so a character of several UTF-8 bytes moves the column by more than
      // one.
      ++column;
    }
  }
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

std::optional<std::size_t> too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string and
        // brackets after it are not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Gives the offset of the first bracket that goes past the limit; a depth of exactly
      // kMaxJsonDepth is accepted.
      if (++depth > kMaxJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test keeps the unsigned counter from wrapping on an unmatched closing bracket,
      // which is left for the parser to report.
      --depth;
    }
  }
  return std::nullopt;
}

nlohmann::json parse_json(std::string_view text) {
  if (const std::optional<std::size_t> at = too_deep_at(text)) {
    throw Error(
        fmt::format("invalid JSON at {}: nesting deeper than {} levels", position_of(text, *at), kMaxJsonDepth));
  }
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    // `byte` counts from 1 and names the last byte read.
    const std::size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    throw Error(fmt::format("invalid JSON at {}: {}", position_of(text, offset), json_reason(error)));
  } catch (const nlohmann::json::exception& error) {
    throw Error("invalid JSON: " + json_reason(error));
  }
}

std::string json_reason(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const std::size_t end = text.find("] ");
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 2);
  }
  // A parse error repeats its position ("parse error at line 1, column 3: "), given by the caller.
  if (text.starts_with("parse error")) {
    const std::size_t colon = text.find(": ");
    if (colon != std::string_view::npos) text.remove_prefix(colon + 2);
  }
  return std::string(text);
}

}  // namespace vexdig
