// Definitions of the tree-sitter JavaScript and TypeScript grammars (one extractor for
// both: TypeScript's node kinds are a superset).
#include <array>

#include "chunker/language_extractor.h"
#include "chunker/text.h"

namespace vexdig::chunker {
namespace {

// A function expression. In these grammars "function" is only the anonymous keyword
// token; the expression node is "function_expression".
constexpr std::string_view kFunctionExpression = "function_expression";

// The class expression node and the anonymous keyword token both carry the kind "class"; the list
// can hold it because definitions are matched on named nodes only, which leaves the keyword out.
constexpr std::array<std::string_view, 10> kDefinitionTypes = {"function_declaration",
                                                               kFunctionExpression,
                                                               "method_definition",
                                                               "class_declaration",
                                                               "class",
                                                               "interface_declaration",
                                                               "type_alias_declaration",
                                                               "enum_declaration",
                                                               "lexical_declaration",
                                                               "variable_declaration"};
constexpr std::array<std::string_view, 1> kCommentKinds = {"comment"};
constexpr std::array<std::string_view, 1> kDocMarkers = {"/**"};

// These two kinds have no name of their own; the names sit on their declarators. extract_name and
// classify share this test, so both treat the same kinds as variable declarations.
bool is_variable_declaration(std::string_view kind) {
  return kind == "lexical_declaration" || kind == "variable_declaration";
}

class JavaScriptExtractor final : public LanguageExtractor {
 public:
  std::span<const std::string_view> definition_types() const override { return kDefinitionTypes; }

  // Tries the node's own name field first, and looks into the declarators only for a variable
  // declaration. An anonymous function or class expression therefore has no name and gets no
  // context label.
  std::optional<std::string> extract_name(const SyntaxNode& site, std::string_view source) const override {
    if (const auto name = field_text(site.node, "name", source)) return std::string(*name);
    if (!is_variable_declaration(ts_node_type(site.node))) return std::nullopt;
    // The first named declarator names the whole statement: `let a = 1, b = 2` gives "a". The 4
    // passed below is the length of "name".
    const TSNode declarator = find_named_child(site.node, [](TSNode child) {
      return has_kind(child, "variable_declarator") && !ts_node_is_null(ts_node_child_by_field_name(child, "name", 4));
    });
    if (ts_node_is_null(declarator)) return std::nullopt;
    const auto name = field_text(declarator, "name", source);
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }

  // Joins the source text of the fields, where a missing field adds nothing: `function add(a:
  // number): number {...}` gives "function add(a: number): number", and an anonymous one starts
  // "function (". Methods, interfaces, type aliases, enums and variable declarations have no
  // signature.
  std::optional<std::string> extract_signature(const SyntaxNode& site, std::string_view source) const override {
    const TSNode node = site.node;
    const auto field = [&](std::string_view name) { return or_empty(field_text(node, name, source)); };
    const std::string_view kind = ts_node_type(node);
    if (is_function(kind)) {
      std::string signature = "function " + field("name") + field("parameters");
      if (auto returns = field_text(node, "return_type", source)) {
        // The return type node is the whole annotation, its ":" included.
        if (returns->starts_with(':')) returns = trim_white_space(returns->substr(1));
        // The colon was stripped together with the white space after it, so ":number" and ":
        // number" both come out as ": number".
        signature += ": " + std::string(*returns);
      }
      return signature;
    }
    if (kind == "class_declaration" || kind == "class") return "class " + field("name");
    return std::nullopt;
  }

  std::optional<std::string> extract_docstring(const SyntaxNode& site, std::string_view source) const override {
    return preceding_comment_doc(site, source, kCommentKinds, kDocMarkers);
  }

  // Goes by the node's kind alone; unlike the Rust and Python extractors it needs no parent, since
  // methods have a node kind of their own.
  ChunkKind classify(const SyntaxNode& site) const override {
    const std::string_view kind = ts_node_type(site.node);
    if (is_function(kind)) return ChunkKind::Function;
    if (kind == "method_definition") return ChunkKind::Method;
    if (kind == "class_declaration" || kind == "class") return ChunkKind::Class;
    if (kind == "interface_declaration") return ChunkKind::Interface;
    if (kind == "type_alias_declaration") return ChunkKind::TypeAlias;
    if (kind == "enum_declaration") return ChunkKind::Enum;
    if (is_variable_declaration(kind)) return ChunkKind::Function;
    return ChunkKind::Other;
  }

 private:
  // Leaves out "method_definition", which is why a method is classified separately and gets no
  // signature.
  static bool is_function(std::string_view kind) {
    return kind == "function_declaration" || kind == kFunctionExpression;
  }
};

}  // namespace

// The local static is built once, on the first call, even when threads race for it. Callers may
// keep the reference, as Grammar does.
const LanguageExtractor& javascript_extractor() {
  static const JavaScriptExtractor extractor;
  return extractor;
}

}  // namespace vexdig::chunker
