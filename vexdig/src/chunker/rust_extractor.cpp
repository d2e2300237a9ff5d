// Definitions of the tree-sitter Rust grammar.
#include <array>

#include "chunker/language_extractor.h"

namespace vexdig::chunker {
namespace {

constexpr std::array<std::string_view, 9> kDefinitionTypes = {"function_item", "struct_item", "enum_item",
                                                              "impl_item",     "trait_item",  "type_item",
                                                              "mod_item",      "const_item",  "static_item"};
constexpr std::array<std::string_view, 2> kCommentKinds = {"line_comment", "block_comment"};
// Ordinary "//" comments and inner "//!" comments match neither marker and are not taken as
// documentation of the item that follows.
constexpr std::array<std::string_view, 2> kDocMarkers = {"///", "/**"};

class RustExtractor final : public LanguageExtractor {
 public:
  std::span<const std::string_view> definition_types() const override { return kDefinitionTypes; }

  // An impl block has no name field, so it yields nullopt and the walk labels it with the name of
  // its chunk kind.
  std::optional<std::string> extract_name(const SyntaxNode& site, std::string_view source) const override {
    const auto name = field_text(site.node, "name", source);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }

  // Only the listed fields are joined, so visibility, where clauses and bodies stay out: `pub fn
  // get<T>(k: T) -> u32 {...}` gives "fn get<T>(k: T) -> u32". Type aliases, modules, constants
  // and statics have no signature.
  std::optional<std::string> extract_signature(const SyntaxNode& site, std::string_view source) const override {
    const TSNode node = site.node;
    const auto field = [&](std::string_view name) { return or_empty(field_text(node, name, source)); };
    const std::string_view kind = ts_node_type(node);
    if (kind == "function_item") {
      std::string signature = "fn " + field("name") + field("type_parameters") + field("parameters");
      // The return type node does not contain the arrow, so it is added here.
      if (const auto returns = field_text(node, "return_type", source)) signature += " -> " + std::string(*returns);
      return signature;
    }
    if (kind == "struct_item") return "struct " + field("name") + field("type_parameters");
    if (kind == "enum_item") return "enum " + field("name") + field("type_parameters");
    if (kind == "trait_item") return "trait " + field("name") + field("type_parameters");
    if (kind == "impl_item") {
      // The type parameters attach directly to "impl", and each later piece brings its own leading
      // space. `impl<T> Show for Point<T>` is rebuilt in full, while an inherent impl has no trait
      // field and gives "impl Point".
      std::string signature = "impl" + field("type_parameters");
      if (const auto trait = field_text(node, "trait", source)) signature += " " + std::string(*trait) + " for";
      if (const auto type = field_text(node, "type", source)) signature += " " + std::string(*type);
      return signature;
    }
    return std::nullopt;
  }

  std::optional<std::string> extract_docstring(const SyntaxNode& site, std::string_view source) const override {
    std::optional<std::string> doc = preceding_comment_doc(site, source, kCommentKinds, kDocMarkers);
    // A "///" comment node of this grammar runs through the line end; the line end is not
    // part of the documentation.
    if (doc && doc->ends_with('\n')) {
      // The line feed has to go first, since a carriage return can only be seen at the end after
      // that: "/// x\r\n" becomes "/// x". Text without a final line feed is left alone.
      doc->pop_back();
      if (doc->ends_with('\r')) doc->pop_back();
    }
    return doc;
  }

  ChunkKind classify(const SyntaxNode& site) const override {
    const std::string_view kind = ts_node_type(site.node);
    if (kind == "function_item") {
      // Trait and module bodies are "declaration_list" nodes too, so the parent alone does not
      // settle it. Only an impl as grandparent makes a Method; a function with a body in a trait
      // stays a Function.
      const bool in_impl = has_kind(site.parent, "declaration_list") && has_kind(site.grandparent, "impl_item");
      return in_impl ? ChunkKind::Method : ChunkKind::Function;
    }
    if (kind == "struct_item") return ChunkKind::Struct;
    if (kind == "enum_item") return ChunkKind::Enum;
    if (kind == "impl_item") return ChunkKind::Impl;
    if (kind == "trait_item") return ChunkKind::Trait;
    if (kind == "type_item") return ChunkKind::TypeAlias;
    if (kind == "mod_item") return ChunkKind::Mod;
    if (kind == "const_item") return ChunkKind::Const;
    if (kind == "static_item") return ChunkKind::Static;
    return ChunkKind::Other;
  }
};

}  // namespace

// Built once on first use and shared from then on; it holds no data, so concurrent calls do not
// affect one another.
const LanguageExtractor& rust_extractor() {
  static const RustExtractor extractor;
  return extractor;
}

}  // namespace vexdig::chunker
