// Definitions of the tree-sitter Python grammar.
#include <array>

#include "chunker/language_extractor.h"

namespace vexdig::chunker {
namespace {

// A decorated definition is a wrapper node that is not listed, so the walk descends through it and
// the chunk starts at the "def" or "class" inside.
constexpr std::array<std::string_view, 2> kDefinitionTypes = {"function_definition", "class_definition"};

class PythonExtractor final : public LanguageExtractor {
 public:
  std::span<const std::string_view> definition_types() const override { return kDefinitionTypes; }

  std::optional<std::string> extract_name(const SyntaxNode& site, std::string_view source) const override {
    const auto name = field_text(site.node, "name", source);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }

  // The parameters and superclasses nodes include their parentheses, so nothing is added around
  // them: `class A(B):` gives "class A(B)", and a class without bases gives just "class A".
  std::optional<std::string> extract_signature(const SyntaxNode& site, std::string_view source) const override {
    const TSNode node = site.node;
    const auto field = [&](std::string_view name) { return or_empty(field_text(node, name, source)); };
    const std::string_view kind = ts_node_type(node);
    if (kind == "class_definition") return "class " + field("name") + field("superclasses");
    if (kind == "function_definition") {
      std::string signature = "def " + field("name") + field("parameters");
      // The return type node holds the type without its arrow, so the arrow is put back here: "def
      // f(x) -> int".
      if (const auto returns = field_text(node, "return_type", source)) signature += " -> " + std::string(*returns);
      return signature;
    }
    return std::nullopt;
  }

  // The string literal that opens the body, quotes and prefixes included.
  std::optional<std::string> extract_docstring(const SyntaxNode& site, std::string_view source) const override {
    // The 4 is the length of "body".
    const TSNode body = ts_node_child_by_field_name(site.node, "body", 4);
    if (ts_node_is_null(body) || ts_node_named_child_count(body) == 0) return std::nullopt;
    const TSNode first = ts_node_named_child(body, 0);
    if (!has_kind(first, "expression_statement")) return std::nullopt;
    // Only a string that is a direct child of the statement counts. In `x = "a"` the string lies
    // deeper, inside the assignment, so it is not taken for documentation.
    const TSNode string = find_named_child(first, [](TSNode child) { return has_kind(child, "string"); });
    if (ts_node_is_null(string)) return std::nullopt;
    const auto text = node_text(string, source);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  ChunkKind classify(const SyntaxNode& site) const override {
    const std::string_view kind = ts_node_type(site.node);
    if (kind == "class_definition") return ChunkKind::Class;
    if (kind == "function_definition") {
      // A class body is a "block" whose parent is the class, so a method sees the class as its
      // grandparent. A function nested in a method has a function there instead and stays a
      // Function. At module level the grandparent is null, which has_kind answers with false.
      const bool in_class = has_kind(site.parent, "block") && has_kind(site.grandparent, "class_definition");
      return in_class ? ChunkKind::Method : ChunkKind::Function;
    }
    return ChunkKind::Other;
  }
};

}  // namespace

const LanguageExtractor& python_extractor() {
  static const PythonExtractor extractor;
  return extractor;
}

}  // namespace vexdig::chunker
