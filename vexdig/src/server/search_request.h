// The body of POST /search and how a request becomes one, with the exact rejections.
//
//   SearchRequestOutcome outcome = extract_search_request(content_type, body);
//   if (auto* rejection = std::get_if<Rejection>(&outcome)) answer(rejection->status, rejection->body);
//
// Accepted bodies: a JSON object {"query": string, "limit"?: non-negative integer (default
// 25), "path"?: string or null}, other keys skipped whatever their value, or the same as an
// array [query, limit?, path?]. A key given twice is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vexdig {

struct SearchRequest {
  static constexpr std::uint64_t kDefaultLimit = 25;

  std::string query;
  std::uint64_t limit = kDefaultLimit;
  std::optional<std::string> path;  // keep only hits whose stored path contains it

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// A request refused before its handler runs: the status and the plain-text body.
struct Rejection {
  int status = 400;
  std::string body;

  friend bool operator==(const Rejection&, const Rejection&) = default;
};

using SearchRequestOutcome = std::variant<SearchRequest, Rejection>;

// The largest body that is read (2 MiB).
inline constexpr std::size_t kMaxBodyBytes = std::size_t{2} * 1024 * 1024;

// "application/json", or any "application/<subtype>+json", parameters allowed, compared
// without regard to case.
[[nodiscard]] bool is_json_content_type(std::string_view content_type);

// 415 "Expected request with `Content-Type: application/json`".
[[nodiscard]] Rejection unsupported_media_type();
// 413 (when the body is over kMaxBodyBytes) or 400 "Failed to buffer the request body: {detail}".
[[nodiscard]] Rejection body_not_buffered(std::string_view detail, bool too_large);

// Checks the content type (absent: 415), then reads `body` as one JSON value with white
// space around it: malformed JSON is 400 "Failed to parse the request body as JSON:
// {detail}", JSON of the wrong shape 422 "Failed to deserialize the JSON body into the
// target type: {detail}". The detail names the offending key first ("limit: ...") when
// there is one and ends with " at line L column C".
[[nodiscard]] SearchRequestOutcome extract_search_request(std::optional<std::string_view> content_type,
                                                          std::string_view body);

}  // namespace vexdig
