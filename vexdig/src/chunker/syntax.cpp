/*
 * Turns tree-sitter's status results into errors or empty optionals. The parser must be given a
 * grammar before it can parse, and it reports failure by throwing, whereas the node helpers return
 * nullopt or false. Texts are views into the caller's source, so that buffer must outlive them and
 * be the one the tree was parsed from.
 */
#include "chunker/syntax.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

#include "common/error.h"
#include "file/utf8.h"

namespace vexdig::chunker {

Parser::Parser() : parser_(ts_parser_new()) {}

void Parser::set_language(const TSLanguage* language) {
  if (ts_parser_set_language(parser_.get(), language)) return;
  throw Error(fmt::format("Failed to set language: Incompatible language version {}. Expected minimum {}, maximum {}",
                          ts_language_version(language), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                          TREE_SITTER_LANGUAGE_VERSION));
}

// The null old tree asks for a full parse, so nothing carries over from the file before.
Tree Parser::parse(std::string_view source) {
  // The library counts bytes in 32 bits; a longer text would be parsed cut short.
  TSTree* tree = source.size() < std::numeric_limits<std::uint32_t>::max()
                     ? ts_parser_parse_string_encoding(parser_.get(), nullptr, source.data(),
                                                       static_cast<std::uint32_t>(source.size()), TSInputEncodingUTF8)
                     : nullptr;
  if (tree == nullptr) throw Error("Failed to parse source code");
  return Tree(tree);
}

std::optional<std::string_view> node_text(TSNode node, std::string_view source) {
  const std::uint32_t begin = ts_node_start_byte(node), end = ts_node_end_byte(node);
  // Checked before the cut, because substr throws when the start lies past the end.
  if (begin > end || end > source.size()) return std::nullopt;
  const std::string_view text = source.substr(begin, end - begin);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string_view> field_text(TSNode node, std::string_view field, std::string_view source) {
  const TSNode child = ts_node_child_by_field_name(node, field.data(), static_cast<std::uint32_t>(field.size()));
  if (ts_node_is_null(child)) return std::nullopt;
  return node_text(child, source);
}

// The null test must come first; extractors pass parents that may be null.
bool has_kind(TSNode node, std::string_view kind) {
  return !ts_node_is_null(node) && ts_node_type(node) == kind;
}

}  // namespace vexdig::chunker
