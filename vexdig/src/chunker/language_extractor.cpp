/*
 * Builds the language-independent answers on top of what each extractor supplies. The member
 * functions combine the virtual ones: a label comes from extract_name and classify, the definition
 * test from definition_types. The comment lookup is a free function that the JavaScript and Rust
 * extractors call with their own comment kinds and markers, while Python reads its documentation
 * from the body.
 */
#include "chunker/language_extractor.h"

#include <algorithm>

#include "chunker/text.h"

namespace vexdig::chunker {
namespace {

std::string_view label_prefix(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::Function: return "Function: ";
    case ChunkKind::Class: return "Class: ";
    case ChunkKind::Method: return "Method: ";
    case ChunkKind::Struct: return "Struct: ";
    case ChunkKind::Enum: return "Enum: ";
    case ChunkKind::Trait: return "Trait: ";
    case ChunkKind::Interface: return "Interface: ";
    case ChunkKind::Impl: return "Impl: ";
    case ChunkKind::Mod: return "Module: ";
    case ChunkKind::TypeAlias: return "Type: ";
    case ChunkKind::Const: return "Const: ";
    case ChunkKind::Static: return "Static: ";
    default: return "Symbol: ";
  }
}

}  // namespace

bool LanguageExtractor::is_definition(TSNode node) const {
  const auto types = definition_types();
  return ts_node_is_named(node) && std::find(types.begin(), types.end(), ts_node_type(node)) != types.end();
}

// Without a name there is no label at all, not a bare prefix; the tree walk then falls back to the
// name of the chunk kind.
std::optional<std::string> LanguageExtractor::context_label(const SyntaxNode& site, std::string_view source) const {
  std::optional<std::string> name = extract_name(site, source);
  if (!name) return std::nullopt;
  return std::string(label_prefix(classify(site))) + *name;
}

std::optional<std::string> preceding_comment_doc(const SyntaxNode& site, std::string_view source,
                                                 std::span<const std::string_view> comment_kinds,
                                                 std::span<const std::string_view> markers) {
  const TSNode sibling = site.previous_named_sibling;
  // The first named child of a parent has a null sibling, and asking a null node for its type is
  // not allowed.
  if (ts_node_is_null(site.parent) || ts_node_is_null(sibling)) return std::nullopt;
  const std::string_view kind = ts_node_type(sibling);
  if (std::find(comment_kinds.begin(), comment_kinds.end(), kind) == comment_kinds.end()) return std::nullopt;
  const std::optional<std::string_view> text = node_text(sibling, source);
  if (!text) return std::nullopt;
  // Trimming serves the marker test only; the text returned below keeps its white space.
  const std::string_view body = trim_white_space(*text);
  const bool marked =
      std::any_of(markers.begin(), markers.end(), [&](std::string_view marker) { return body.starts_with(marker); });
  if (!marked) return std::nullopt;
  return std::string(*text);
}

}  // namespace vexdig::chunker
