// What the semantic chunker knows of one language: which syntax-node kinds are
// definitions and, for a definition, its kind, name, one-line signature, documentation and
// context label. Implementations are stateless; one shared instance of each serves every
// call from any thread.
//
//   const LanguageExtractor& rust = rust_extractor();
//   ChunkKind kind = rust.classify(site);              // Method for a fn in an impl
//   std::optional<std::string> label = rust.context_label(site, source);  // "Method: new"
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chunker/chunk.h"
#include "chunker/syntax.h"

namespace vexdig::chunker {

class LanguageExtractor {
 public:
  virtual ~LanguageExtractor() = default;

  // Node kinds (named nodes of this extractor's grammars) that are definitions.
  [[nodiscard]] virtual std::span<const std::string_view> definition_types() const = 0;
  [[nodiscard]] virtual std::optional<std::string> extract_name(const SyntaxNode& site,
                                                                std::string_view source) const = 0;
  [[nodiscard]] virtual std::optional<std::string> extract_signature(const SyntaxNode& site,
                                                                     std::string_view source) const = 0;
  // The documentation attached to the definition, verbatim from the source.
  [[nodiscard]] virtual std::optional<std::string> extract_docstring(const SyntaxNode& site,
                                                                     std::string_view source) const = 0;
  // Other for a node kind the extractor does not classify.
  [[nodiscard]] virtual ChunkKind classify(const SyntaxNode& site) const = 0;

  [[nodiscard]] bool is_definition(TSNode node) const;
  // The label prefix of `classify` ("Function: ", "Module: ", "Symbol: " for kinds outside
  // the code kinds) followed by the name; nullopt when there is no name.
  [[nodiscard]] std::optional<std::string> context_label(const SyntaxNode& site, std::string_view source) const;
};

// The shared instances.
[[nodiscard]] const LanguageExtractor& rust_extractor();
[[nodiscard]] const LanguageExtractor& python_extractor();
// Serves both JavaScript and TypeScript.
[[nodiscard]] const LanguageExtractor& javascript_extractor();

// Documentation from the named sibling right before the definition: its text when that
// sibling is one of `comment_kinds` and starts, after leading white space, with one of
// `markers`. The shared rule of the brace languages.
[[nodiscard]] std::optional<std::string> preceding_comment_doc(const SyntaxNode& site, std::string_view source,
                                                               std::span<const std::string_view> comment_kinds,
                                                               std::span<const std::string_view> markers);

// A piece of a signature: `text` when present, else nothing.
[[nodiscard]] inline std::string or_empty(std::optional<std::string_view> text) {
  return text ? std::string(*text) : std::string();
}

}  // namespace vexdig::chunker
