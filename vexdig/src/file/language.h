// The language of a project file, decided by the extension of its name alone (the content
// is never looked at). It decides how a file is chunked: ordinals up to `TypeScript` have a
// syntax grammar, `Pdf` to `Image` are document kinds, everything else is cut into line
// windows; the walker drops `Unknown` files.
//
//   Language lang = language_from_path("src/main.rs");   // Language::Rust
//   fmt::print("{}", language_name(Language::Cpp));      // C++
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexdig {

// The ordinals are fixed: chunkers test ranges of them.
enum class Language : std::uint8_t {
  Rust,
  Python,
  JavaScript,
  TypeScript,
  Go,
  Java,
  C,
  Cpp,
  CSharp,
  Ruby,
  Php,
  Swift,
  Kotlin,
  Shell,
  Markdown,
  Json,
  Yaml,
  Toml,
  Sql,
  Html,
  Css,
  Pdf,
  Word,
  Text,
  Image,
  Unknown,
};

inline constexpr std::size_t kLanguageCount = 26;

// The language of `path` by its lower-cased extension; `Unknown` when there is no extension
// or it is not in the table. Total: never fails, never touches the file system.
[[nodiscard]] Language language_from_path(const std::filesystem::path& path);
// The same for a plain file name ("main.rs"), without building a path.
[[nodiscard]] Language language_from_file_name(std::string_view name);

// The display name ("Rust", "C++", "C#", "JSON", ..., "Unknown").
[[nodiscard]] std::string_view language_name(Language language);

// Rust, Python, JavaScript and TypeScript are parsed along their syntax trees.
[[nodiscard]] constexpr bool has_syntax_grammar(Language language) {
  return language <= Language::TypeScript;
}
// Pdf, Word, Text and Image go to the document chunker.
[[nodiscard]] constexpr bool is_document_kind(Language language) {
  return language >= Language::Pdf && language <= Language::Image;
}

// The file name of `path`: its last component when that is a plain name. Trailing
// separators and "." components do not count ("src/" has the name "src"); a path that is
// only a root or ".", or ends in "..", has none.
[[nodiscard]] std::optional<std::string_view> file_name_of(const std::filesystem::path& path);

// The extension of `path`'s file name, lower-cased for comparison with ASCII tables: the
// text after the last ".". None when the name has no "." or only a leading one (".env"),
// when there is no file name, or when the extension is not valid UTF-8. A name ending in
// "." has the empty extension.
[[nodiscard]] std::optional<std::string> lowercase_extension(const std::filesystem::path& path);
// The same for a plain file name.
[[nodiscard]] std::optional<std::string> lowercase_extension_of_name(std::string_view name);

}  // namespace vexdig
