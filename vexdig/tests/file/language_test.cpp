/*
 * Pins down how a path is mapped to a Language and what is derived from that value. The first test
 * goes from path to language, and the last one checks the two helpers for the file name and the
 * lower-cased extension on their own. The tests in between walk the enum by its numeric value, so
 * they depend on the order of the enumerators as well as on their names. Adding or moving a
 * language therefore means updating the name table and the index ranges together.
 */
#include "file/language.h"

#include <gtest/gtest.h>

#include <utility>

namespace vexdig {
namespace {

TEST(LanguageTest, FromPathByExtension) {
  // The text after the last dot decides: "scan.pdf.txt" is Text and "x.rs.bak" is Unknown. Some
  // results are conventions to keep in mind when editing the mapping: ".jsx" counts as TypeScript
  // while ".mjs" is JavaScript, and ".h" is C while ".hpp" is C++.
  const std::pair<const char*, Language> cases[] = {
      {"src/main.rs", Language::Rust},
      {"LIB.RS", Language::Rust},
      {"a/b.py", Language::Python},
      {"gui.pyw", Language::Python},
      {"stub.pyi", Language::Python},
      {"component.jsx", Language::TypeScript},
      {"index.mjs", Language::JavaScript},
      {"lib.cjs", Language::JavaScript},
      {"app.min.js", Language::JavaScript},
      {"types.d.ts", Language::TypeScript},
      {"view.tsx", Language::TypeScript},
      {"x.mts", Language::TypeScript},
      {"x.cts", Language::TypeScript},
      {"main.go", Language::Go},
      {"A.java", Language::Java},
      {"util.c", Language::C},
      {"util.h", Language::C},
      {"util.hpp", Language::Cpp},
      {"util.cc", Language::Cpp},
      {"util.cxx", Language::Cpp},
      {"util.hxx", Language::Cpp},
      {"util.CPP", Language::Cpp},
      {"Program.cs", Language::CSharp},
      {"x.rb", Language::Ruby},
      {"Rakefile.rake", Language::Ruby},
      {"index.php", Language::Php},
      {"App.swift", Language::Swift},
      {"a.kt", Language::Kotlin},
      {"build.gradle.kts", Language::Kotlin},
      {"run.sh", Language::Shell},
      {"x.bash", Language::Shell},
      {"x.zsh", Language::Shell},
      {"README.md", Language::Markdown},
      {"notes.markdown", Language::Markdown},
      {"package.json", Language::Json},
      {"ci.yaml", Language::Yaml},
      {"ci.yml", Language::Yaml},
      {"Cargo.toml", Language::Toml},
      {"q.sql", Language::Sql},
      {"i.html", Language::Html},
      {"i.htm", Language::Html},
      {"style.css", Language::Css},
      {"s.scss", Language::Css},
      {"s.sass", Language::Css},
      {"s.less", Language::Css},
      {"report.pdf", Language::Pdf},
      {"letter.doc", Language::Word},
      {"letter.docx", Language::Word},
      {"notes.txt", Language::Text},
      {"scan.pdf.txt", Language::Text},
      {"image.png.ocr.txt", Language::Text},
      {"photo.HEIC", Language::Image},
      {"a.jpg", Language::Image},
      {"a.jpeg", Language::Image},
      {"a.png", Language::Image},
      {"a.gif", Language::Image},
      {"a.tiff", Language::Image},
      {"a.webp", Language::Image},
      // No extension, a leading dot only, an empty extension, or an unknown one.
      {"Makefile", Language::Unknown},
      {"Dockerfile", Language::Unknown},
      {".gitignore", Language::Unknown},
      {".env", Language::Unknown},
      {"dir/.rs", Language::Unknown},
      {"name.", Language::Unknown},
      {"archive.tar.gz", Language::Unknown},
      {"x.rs.bak", Language::Unknown},
      {"x.r s", Language::Unknown},
      // Only the last component counts, and it must be a plain name.
      {"src.rs/", Language::Rust},
      {"src.rs/.", Language::Rust},
      {"src/", Language::Unknown},
      {"a.rs/..", Language::Unknown},
      {"..", Language::Unknown},
      {".", Language::Unknown},
      {"/", Language::Unknown},
      {"", Language::Unknown},
      {"code.rs.d/file", Language::Unknown},
      {".hidden.py", Language::Python},
      // Invalid UTF-8 in the extension counts as none; elsewhere in the name it does not matter.
      {"a.r\xFF", Language::Unknown},
      {"\xFF.rs", Language::Rust},
      // Full Unicode lower-casing: the Kelvin sign lower-cases to "k"; U+0130 does not give "i".
      {"a.\xE2\x84\xAAt", Language::Kotlin},
      {"a.py\xC4\xB0", Language::Unknown},
  };
  for (const auto& [path, language] : cases) {
    EXPECT_EQ(language_from_path(path), language) << path;
  }
}

TEST(LanguageTest, DisplayNamesAndOrdinals) {
  // Rows must stand in enum order, because the loop below uses the row index as the expected
  // numeric value.
  const std::pair<Language, const char*> cases[] = {
      {Language::Rust, "Rust"},
      {Language::Python, "Python"},
      {Language::JavaScript, "JavaScript"},
      {Language::TypeScript, "TypeScript"},
      {Language::Go, "Go"},
      {Language::Java, "Java"},
      {Language::C, "C"},
      {Language::Cpp, "C++"},
      {Language::CSharp, "C#"},
      {Language::Ruby, "Ruby"},
      {Language::Php, "PHP"},
      {Language::Swift, "Swift"},
      {Language::Kotlin, "Kotlin"},
      {Language::Shell, "Shell"},
      {Language::Markdown, "Markdown"},
      {Language::Json, "JSON"},
      {Language::Yaml, "YAML"},
      {Language::Toml, "TOML"},
      {Language::Sql, "SQL"},
      {Language::Html, "HTML"},
      {Language::Css, "CSS"},
      {Language::Pdf, "PDF"},
      {Language::Word, "Word"},
      {Language::Text, "Text"},
      {Language::Image, "Image"},
      {Language::Unknown, "Unknown"},
  };
  // A language added to the enum and its count without a row here stops the build, so no display
  // name goes unchecked.
  static_assert(std::size(cases) == kLanguageCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto [language, name] = cases[i];
    // Fixes the numeric values, from Rust at 0 to Unknown at 25. An enumerator inserted in the
    // middle shifts all later ones and fails here.
    EXPECT_EQ(static_cast<std::size_t>(language), i) << name;
    EXPECT_EQ(language_name(language), name);
  }
}

TEST(LanguageTest, ChunkingClasses) {
  for (std::size_t i = 0; i < kLanguageCount; ++i) {
    const auto language = static_cast<Language>(i);
    // Indexes 0 to 3 are Rust, Python, JavaScript and TypeScript.
    EXPECT_EQ(has_syntax_grammar(language), i <= 3) << i;
    // Indexes 21 to 24 are Pdf, Word, Text and Image. Markdown, at 14, is not a document kind, and
    // neither is Unknown, at 25.
    EXPECT_EQ(is_document_kind(language), i >= 21 && i <= 24) << i;
  }
}

TEST(LanguageTest, FileNameAndExtension) {
  // A trailing slash is dropped before the last component is taken.
  EXPECT_EQ(file_name_of("a/b/"), "b");
  EXPECT_EQ(file_name_of("./src"), "src");
  // Paths that end in "." or ".." with no plain name give nullopt, not an empty string.
  EXPECT_EQ(file_name_of("./"), std::nullopt);
  EXPECT_EQ(file_name_of("a/.."), std::nullopt);
  EXPECT_EQ(lowercase_extension("X.TaR.GZ"), "gz");
  // An empty extension and a missing one are different results: a final dot gives "", while a name
  // whose only dot is the leading one, such as ".env" below, gives nullopt.
  EXPECT_EQ(lowercase_extension("name."), "");
  EXPECT_EQ(lowercase_extension(".env"), std::nullopt);
  // The last dot is not the leading one here, so an extension exists and is empty.
  EXPECT_EQ(lowercase_extension("...."), "");
  // Lower-casing goes beyond ASCII: the two bytes of U+00C9 become those of U+00E9, and "X"
  // becomes "x".
  EXPECT_EQ(lowercase_extension("a.\xC3\x89X"), "\xC3\xA9x");
}

}  // namespace
}  // namespace vexdig
