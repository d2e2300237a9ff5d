// Reading outside JSON text (store files, protocol messages) with this program's own error
// texts and a bound on nesting, so that no value deep enough to exhaust the stack when it is
// copied or walked is ever built.
//
//   nlohmann::json doc = parse_json(text);  // throws vexdig::Error("invalid JSON at line 1, column 3: ...")
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vexdig {

// The deepest nesting of arrays and objects accepted, as for HTTP bodies.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The byte offset of the first bracket that nests deeper than kMaxJsonDepth; nullopt when
// there is none. Brackets inside strings do not count; the text need not be valid JSON.
[[nodiscard]] std::optional<std::size_t> too_deep_at(std::string_view text);

// One JSON document. Throws vexdig::Error "invalid JSON at line L, column C: <reason>" for
// malformed text and for nesting deeper than kMaxJsonDepth.
[[nodiscard]] nlohmann::json parse_json(std::string_view text);

// The library's description of a failed JSON read or access, without its exception label:
// "type must be string, but is number" rather than "[json.exception.type_error.302] type ...".
[[nodiscard]] std::string json_reason(const nlohmann::json::exception& error);

}  // namespace vexdig
