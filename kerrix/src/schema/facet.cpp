/*
 * Converts facets between slash-separated path text and an encoded form that splits segments with
 * a zero byte; a backslash protects a slash that belongs to a segment.
 */
#include "kerrix/schema/facet.h"

namespace kerrix {

// The base is initialised before text_, so the message copies the text before it is moved away.
FacetParseError::FacetParseError(std::string text)
    : std::runtime_error("Failed to parse the facet string: '" + text + "'"), text_(std::move(text)) {}

Facet Facet::from_text(std::string_view text) {
  if (text.empty() || text.front() != '/') throw FacetParseError(std::string(text));
  std::string encoded;
  encoded.reserve(text.size());
  bool escaped = false;
  for (char c : text.substr(1)) {
    if (escaped) {
      encoded.push_back(c);
      escaped = false;
    } else if (c == '/') {
      // "/a/b\/c" becomes a, a zero byte, then b/c; to_path_string puts the backslash back.
      encoded.push_back('\0');
    } else if (c == '\\') {
      escaped = true;
    } else {
      encoded.push_back(c);
    }
  }
  return Facet(std::move(encoded));
}

std::string Facet::to_path_string() const {
  std::string out = "/";
  for (char c : encoded_) {
    if (c == '\0') {
      out.push_back('/');
    } else {
      if (c == '/' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kerrix
