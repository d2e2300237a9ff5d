/*
 * Checks the text that build_embedding_text assembles from a chunk and the docstring cleaning
 * behind its documentation part. function_chunk fills in the four parts, and the tests compare the
 * result as a whole string, so labels, separators and line breaks count too. One test then empties
 * or resets parts step by step on the same chunk, and the last one calls clean_documentation
 * directly.
 */
#include "embed/embedding_text.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

using chunker::Chunk;

Chunk function_chunk() {
  Chunk chunk;
  chunk.context = {"File: src/lib.rs", "Function: add"};
  chunk.signature = "fn add(a: i32, b: i32) -> i32";
  chunk.docstring = "/// Adds two numbers.\n/// Returns the sum.";
  chunk.content = "fn add(a: i32, b: i32) -> i32 { a + b }";
  return chunk;
}

TEST(EmbeddingTextTest, AllFourParts) {
  EXPECT_EQ(build_embedding_text(function_chunk()),
            "Context: File: src/lib.rs > Function: add\n"
            "Signature: fn add(a: i32, b: i32) -> i32\n"
            "Documentation: Adds two numbers. Returns the sum.\n"
            "Code:\n"
            "fn add(a: i32, b: i32) -> i32 { a + b }");
}

TEST(EmbeddingTextTest, PartsAppearOnlyWhenPresent) {
  Chunk chunk = function_chunk();
  chunk.context.clear();
  // An empty signature still holds a value, so its label is printed with nothing after it; only
  // reset() removes the line.
  chunk.signature = "";
  // Each of these lines is a bare comment prefix or blank, so cleaning leaves nothing and the
  // Documentation line is dropped.
  chunk.docstring = "///\n   \n//";
  EXPECT_EQ(build_embedding_text(chunk), "Signature: \nCode:\nfn add(a: i32, b: i32) -> i32 { a + b }");

  chunk.signature.reset();
  chunk.docstring.reset();
  chunk.content = "";
  EXPECT_EQ(build_embedding_text(chunk), "Code:\n");

  chunk.docstring = " \t\r\n \xE2\x80\x83";  // white space only, an em space among it
  EXPECT_EQ(build_embedding_text(chunk), "Code:\n");
}

TEST(EmbeddingTextTest, DocumentationCleaning) {
  struct Case {
    const char* docstring;
    const char* cleaned;
  };
  // A line loses one prefix at most: "*   *bold*" drops the first asterisk and the blanks, then
  // keeps the second asterisk.
  const Case cases[] = {
      {"/// Adds two numbers.\n/// Returns the sum.", "Adds two numbers. Returns the sum."},
      {"    indented line\n\tand a tab", "indented line and a tab"},
      {"//! Crate docs\n// plain comment", "Crate docs plain comment"},
      {"/**\n * Starred body\n */", "/** Starred body /"},             // a slash and asterisk keep both
      {"\"\"\"Python docstring\"\"\"", "\"\"Python docstring\"\"\""},  // only the first quote goes
      {"# not a prefix", "# not a prefix"},
      {"first\r\nsecond\r\n", "first second"},
      {"////  four slashes", "/  four slashes"},  // "///" first, then trimmed
      {"*   *bold*", "*bold*"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clean_documentation(c.docstring), c.cleaned) << c.docstring;
  }
}

}  // namespace
}  // namespace vexdig
