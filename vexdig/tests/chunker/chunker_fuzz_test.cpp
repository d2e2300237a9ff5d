// Hostile input for the chunkers: random bytes, token soup, every truncation of real
// files, a 10 MB line and deep nesting. Nothing may crash, hang or break the chunk
// invariants. Run it under AddressSanitizer with scripts/sanitize.sh.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "chunk_invariants.h"
#include "chunker/document_chunker.h"
#include "chunker/semantic_chunker.h"
#include "test_paths.h"

namespace vexdig::chunker {
namespace {

// The path is handed to the chunker and also expected back in each chunk's path and first label.
struct Grammar {
  Language language;
  const char* path;
  std::vector<std::string> tokens;  // fragments random soup is made of
};

const std::vector<Grammar>& grammars() {
  static const std::vector<Grammar> all = {
      {Language::Rust, "fuzz.rs", {"fn ", "impl ", "struct ", "trait ", "mod ", "enum ", "<T>",  "(", ")", "{",
                                   "}",   "///",   "/**",     "*/",     "//",   "\n",    "\r\n", " ", "x", "::",
                                   "->",  "#[a]",  "'a",      "\"",     "r#\"", ";",     "let ", "="}},
      {Language::Python, "fuzz.py", {"def ",    "class ", "@d\n",   "(", ")",   ":",    "\n",
                                     "    ",    "\t",     "\"\"\"", "'", "f'",  "x",    "return ",
                                     "lambda ", "#",      "\\\n",   "=", "if ", "else", "\r\n"}},
      {Language::JavaScript, "fuzz.js", {"function ", "class ", "const ", "let ", "var ",  "=>",     "(",  ")",
                                         "{",         "}",      "`",      "${",   "/**",   "*/",     "//", "\n",
                                         "x",         "=",      ";",      "/re/", "<div>", "</div>", ",",  "\r\n"}},
      {Language::TypeScript,
       "fuzz.ts",
       {"function ", "interface ", "type ", "enum ", "class ", "const ", "<T>", ": number", "(", ")", "{",
        "}",         "/**",        "*/",    "\n",    "x",      "=",      ";",   "as ",      "?", "|", "\r\n"}},
      {Language::Go, "fuzz.go", {"func ", "{", "}", "\n", "x", "\r\n"}},
  };
  return all;
}

// Runs one text through both chunkers. Code chunks are checked against the invariants; the
// document results are dropped, as those two calls, one for the paragraph rule and one for the
// page rule, only have to return.
void chunk_and_check(SemanticChunker& chunker, const Grammar& grammar, const std::string& text) {
  const std::vector<Chunk> chunks = chunker.chunk_file(grammar.language, grammar.path, text);
  expect_code_chunk_invariants(chunks, grammar.path);
  (void)DocumentChunker().chunk_file("fuzz.txt", text);
  (void)DocumentChunker().chunk_file("fuzz.pdf", text);
}

// Binary mode keeps line endings and length as they are on disk. A file that cannot be opened
// gives an empty string, which the caller asserts against.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ChunkerFuzzTest, RandomBytesAndTokenSoup) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937_64 random(20261216);
  // One chunker serves all grammars and rounds, so anything left over from a bad input would meet
  // the next one.
  SemanticChunker chunker;
  for (const Grammar& grammar : grammars()) {
    SCOPED_TRACE(grammar.path);
    for (int round = 0; round < 40; ++round) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 4096)(random);
      std::string bytes(size, '\0');
      // The cast keeps the low byte of each random number, so zero bytes and invalid UTF-8 turn up
      // as well.
      for (char& c : bytes) c = static_cast<char>(random());
      chunk_and_check(chunker, grammar, bytes);

      // Grows until it reaches the size drawn above, so it may exceed it by part of the last
      // token. A size of 0 gives an empty text in both runs.
      std::string soup;
      while (soup.size() < size) soup += grammar.tokens[random() % grammar.tokens.size()];
      chunk_and_check(chunker, grammar, soup);
    }
  }
}

TEST(ChunkerFuzzTest, EveryTruncationOfRealFiles) {
  const std::filesystem::path samples = VEXDIG_SAMPLES_DIR;
  const std::pair<Language, const char*> files[] = {
      {Language::Rust, "config.rs"},
      {Language::Python, "retry.py"},
      {Language::JavaScript, "cart.js"},
      {Language::TypeScript, "users.ts"},
  };
  SemanticChunker chunker;
  for (const auto& [language, name] : files) {
    const std::string text = read_file(samples / name);
    ASSERT_FALSE(text.empty()) << name;
    std::string crlf;
    // Makes a second copy with CR LF endings, so that some cuts fall between the two characters of
    // a line ending.
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& source : {text, crlf}) {
      // The bounds include the empty prefix and the whole file. Cuts go byte by byte, so they can
      // also fall inside a token or a multi-byte character.
      for (std::size_t cut = 0; cut <= source.size(); ++cut) {
        const std::string prefix = source.substr(0, cut);
        const auto chunks = chunker.chunk_file(language, name, prefix);
        expect_code_chunk_invariants(chunks, name);
        // Stops at the first bad cut; otherwise one fault could repeat its messages for thousands
        // of prefixes. It also names the cut, which the invariant checks do not know.
        if (HasFailure()) FAIL() << name << " cut at " << cut;
      }
    }
  }
}

TEST(ChunkerFuzzTest, TenMegabyteSingleLine) {
  const std::size_t size = 10 << 20;
  SemanticChunker chunker;
  struct Case {
    Language language;
    std::string head, filler, tail;
  };
  // The filler lands in a string, a comment, a template literal or, for Go, a bare word with no
  // function around it.
  const Case cases[] = {
      {Language::Rust, "fn f() { let a = \"", "x", "\"; }"},
      {Language::Python, "def f(): return '", "x", "'"},
      {Language::JavaScript, "// ", "x", ""},
      {Language::TypeScript, "const s: string = `", "y", "`;"},
      {Language::Go, "", "z", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.head;
    text.append(size, c.filler[0]);
    text += c.tail;
    const std::string path = "long";
    const auto chunks = chunker.chunk_file(c.language, path, text);
    expect_code_chunk_invariants(chunks, path);
    // Splitting works on whole lines, so a single line stays in one chunk however many bytes it
    // has. The assertion also guards the indexing below.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].end_line, 1u);
    EXPECT_GE(chunks[0].content.size(), size);
  }
  EXPECT_EQ(DocumentChunker().chunk_file("long.txt", std::string(size, 'w')).size(), 1u);
}

TEST(ChunkerFuzzTest, DeeplyNestedCode) {
  SemanticChunker chunker;
  // At this depth a tree walk that recurses once per level could exhaust the stack.
  const std::size_t deep = 100000;
  const auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    out.reserve(piece.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Deep trees of expressions and blocks, without definitions inside.
  const std::pair<Language, std::string> expressions[] = {
      {Language::Rust, "fn f() {" + repeat("{", deep) + repeat("}", deep) + "}\n"},
      {Language::Python, "x = " + repeat("(", deep) + repeat(")", deep) + "\n"},
      {Language::JavaScript, "let x = " + repeat("[", deep) + repeat("]", deep) + ";\n"},
      {Language::TypeScript, "let x = " + repeat("(", deep) + "1" + repeat(")", deep) + ";\n"},
  };
  for (const auto& [language, text] : expressions) {
    const auto chunks = chunker.chunk_file(language, "deep", text);
    expect_code_chunk_invariants(chunks, "deep");
    // Only the Rust text contains a definition; the others must still produce a chunk for their
    // top-level code.
    EXPECT_FALSE(chunks.empty());
  }

  // Definitions nested in definitions, one per line: each gets the labels of all around it.
  const std::size_t depth = 300;
  struct Nesting {
    Language language;
    std::string open, close;
    std::size_t depth;
  };
  // The Python grammar keeps indentation columns in single bytes, so its nesting stays
  // below 255 columns.
  const std::size_t python_depth = 120;
  std::string python;
  // Level i is indented by 2 * i columns: the deepest def sits at column 238 and the final pass at
  // 240, just under the limit.
  for (std::size_t i = 0; i < python_depth; ++i) python += std::string(2 * i, ' ') + "def f():\n";
  python += std::string(2 * python_depth, ' ') + "pass\n";
  // Each TypeScript level opens a class and a method, so it adds two labels and the expected depth
  // doubles to 600.
  const Nesting nestings[] = {
      {Language::Rust, repeat("fn f() {\n", depth), repeat("}\n", depth), depth},
      {Language::JavaScript, repeat("function f() {\n", depth), repeat("}\n", depth), depth},
      {Language::TypeScript, repeat("class C { m() {\n", depth), repeat("} }\n", depth), 2 * depth},
      {Language::Python, python, "", python_depth},
  };
  for (const Nesting& n : nestings) {
    const auto chunks = chunker.chunk_file(n.language, "nest", n.open + n.close);
    expect_code_chunk_invariants(chunks, "nest");
    std::size_t deepest = 0;
    for (const Chunk& c : chunks) deepest = std::max(deepest, c.context.size());
    // The extra one is the "File: " label that comes first in every context, so 300 nested Rust
    // functions give 301 labels.
    EXPECT_EQ(deepest, n.depth + 1) << language_name(n.language);
  }
}

}  // namespace
}  // namespace vexdig::chunker
