/*
 * Runs whole sources through SemanticChunker and compares the chunks in order. Languages with a
 * grammar give one chunk per definition, nested ones after their parent, plus Block chunks for
 * other text between them; the rest are cut into overlapping windows of lines. Most tests go
 * through the helper chunk, which also applies the shared invariants to the result, and compare
 * kind, lines and context as Shape values. Line numbers count from zero and the end line is
 * exclusive.
 */
#include "chunker/semantic_chunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunk_invariants.h"

namespace vexdig::chunker {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// "line 0\nline 1\n..." with `n` lines and a final line break.
std::string numbered_lines(std::size_t n, std::string_view prefix = "line ") {
  // Each line ends in a break, so n is also the number of lines, and n of 0 gives an empty text.
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += std::string(prefix) + std::to_string(i) + "\n";
  return text;
}

// Kind, lines and context of each chunk, for compact comparisons.
struct Shape {
  ChunkKind kind;
  // Half-open: a definition on the first line alone is [0,1).
  std::uint64_t start_line, end_line;
  std::vector<std::string> context;
  // The gmock matchers compare expected and actual shapes with this operator.
  friend bool operator==(const Shape&, const Shape&) = default;
  // Lets a failed match print readable text such as "function [0,1) | File: a.rs" in place of raw
  // bytes; the exact kind word comes from chunk_kind_name.
  friend std::ostream& operator<<(std::ostream& os, const Shape& s) {
    os << chunk_kind_name(s.kind) << " [" << s.start_line << "," << s.end_line << ")";
    for (const auto& label : s.context) os << " | " << label;
    return os;
  }
};

// Drops content, signature and neighbours, which the tests then check one by one where they
// matter.
std::vector<Shape> shapes(const std::vector<Chunk>& chunks) {
  std::vector<Shape> out;
  for (const Chunk& c : chunks) out.push_back({c.kind, c.start_line, c.end_line, c.context});
  return out;
}

// Uses a new chunker per call, so no parser state passes between tests. Call this rather than
// chunk_file in new tests, or the invariants go unchecked.
std::vector<Chunk> chunk(Language language, const std::string& path, const std::string& text) {
  SemanticChunker chunker;
  std::vector<Chunk> chunks = chunker.chunk_file(language, path, text);
  expect_code_chunk_invariants(chunks, path);
  return chunks;
}

// Windows are up to 100 lines long and start every 90 lines, so neighbours share 10.
TEST(SemanticChunkerTest, CutsLanguagesWithoutGrammarIntoOverlappingWindows) {
  struct Case {
    Language language;
    std::size_t lines;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> windows;
  };
  // A window opens at each multiple of 90 below the line count, even if the one before already
  // reached the end. With 181 lines the starts are 0, 90 and 180, and the ends 100, 181 (190 cut
  // to the line count) and 181; with 90 lines the start 90 is out of range, so one window remains.
  const Case cases[] = {
      {Language::Go, 100, {{0, 100}, {90, 100}}},
      {Language::Go, 91, {{0, 91}, {90, 91}}},
      {Language::Go, 90, {{0, 90}}},
      {Language::Go, 0, {}},
      {Language::Text, 5, {{0, 5}}},
      {Language::Unknown, 181, {{0, 100}, {90, 181}, {180, 181}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string text = numbered_lines(c.lines);
    const auto lines = collect_lines(text);
    const auto chunks = chunk(c.language, "main.go", text);
    // Must stop the test on a mismatch, as the loop indexes c.windows by chunk number.
    ASSERT_EQ(chunks.size(), c.windows.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      const Chunk& w = chunks[i];
      EXPECT_EQ(w.start_line, c.windows[i].first);
      EXPECT_EQ(w.end_line, c.windows[i].second);
      EXPECT_EQ(w.content, join_lines(lines, w.start_line, w.end_line));
      EXPECT_EQ(w.kind, ChunkKind::Block);
      EXPECT_THAT(w.context, ElementsAre("File: main.go"));
      EXPECT_TRUE(w.is_complete);
      // A window isn't a definition, so it has no signature, docstring or neighbours, and it isn't
      // a part of a split.
      EXPECT_FALSE(w.context_prev || w.context_next || w.signature || w.docstring || w.split_index);
    }
  }
}

TEST(SemanticChunkerTest, WindowsKeepBlankAndLongTextWhole) {
  const auto blank = chunk(Language::Go, "a.go", "\n\n\n");
  ASSERT_EQ(blank.size(), 1u);
  // Three empty lines are joined by two breaks; the final break is not kept. Blank text still
  // gives a window here, unlike in languages with a grammar.
  EXPECT_EQ(blank[0].content, "\n\n");

  // Windows are measured in lines, so 5000 characters on one line are not cut. The CRLF between
  // the lines becomes a plain line feed.
  const std::string long_line(5000, 'x');
  const auto windows = chunk(Language::Shell, "a.sh", long_line + "\r\nnext\r\n");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].content, long_line + "\nnext");
}

TEST(SemanticChunkerTest, EmptyAndBlankSourcesGiveNoChunks) {
  for (const Language language : {Language::Rust, Language::Python, Language::JavaScript, Language::TypeScript}) {
    EXPECT_TRUE(chunk(language, "f", "").empty());
    // With a grammar, a stretch of white space between or around definitions gives no Block, so a
    // blank file has no chunks.
    EXPECT_TRUE(chunk(language, "f", "\n  \n\t\n\n").empty());
  }
}

TEST(SemanticChunkerTest, RustImplGivesTheBlockAndEachMethod) {
  const std::string text =
      "struct Point { x: i32 }\n"
      "\n"
      "impl Point {\n"
      "    fn new() -> Self { Point { x: 0 } }\n"
      "    fn get(&self) -> i32 { self.x }\n"
      "}\n";
  const auto chunks = chunk(Language::Rust, "src/p.rs", text);
  EXPECT_THAT(shapes(chunks), ElementsAre(Shape{ChunkKind::Struct, 0, 1, {"File: src/p.rs", "Struct: Point"}},
                                          Shape{ChunkKind::Impl, 2, 6, {"File: src/p.rs", "Impl"}},
                                          Shape{ChunkKind::Method, 3, 4, {"File: src/p.rs", "Impl", "Method: new"}},
                                          Shape{ChunkKind::Method, 4, 5, {"File: src/p.rs", "Impl", "Method: get"}}));
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[1].signature, "impl Point");
  EXPECT_EQ(chunks[2].signature, "fn new() -> Self");
  // Content starts at the definition itself, so the indent of its first line is missing, while the
  // neighbour lines below are whole and keep theirs.
  EXPECT_EQ(chunks[2].content, "fn new() -> Self { Point { x: 0 } }");
  // The three lines before the method, 0 to 2, with the blank one in the middle kept.
  EXPECT_EQ(chunks[2].context_prev, "struct Point { x: i32 }\n\nimpl Point {");
  EXPECT_EQ(chunks[2].context_next, "    fn get(&self) -> i32 { self.x }\n}");
  EXPECT_EQ(chunks[0].context_prev, std::nullopt);  // starts on the first line
  EXPECT_EQ(chunks[1].context_next, std::nullopt);  // ends on the last line
}

TEST(SemanticChunkerTest, DocCommentIsDocstringAndNeighbourButNotContent) {
  const std::string text =
      "/// Adds one.\n"
      "fn add(a: i32) -> i32 {\n"
      "    a + 1\n"
      "}\n";
  const auto chunks = chunk(Language::Rust, "lib.rs", text);
  ASSERT_EQ(chunks.size(), 2u);
  // The comment lies outside the function's node, so it forms a Block of its own, besides being
  // the function's docstring and its preceding context.
  EXPECT_EQ(chunks[0].kind, ChunkKind::Block);
  EXPECT_EQ(chunks[0].content, "/// Adds one.");
  EXPECT_EQ(chunks[0].context_next, "fn add(a: i32) -> i32 {\n    a + 1\n}");
  const Chunk& function = chunks[1];
  EXPECT_EQ(function.kind, ChunkKind::Function);
  EXPECT_EQ(function.content, "fn add(a: i32) -> i32 {\n    a + 1\n}");
  EXPECT_EQ(function.docstring, "/// Adds one.");
  EXPECT_EQ(function.context_prev, "/// Adds one.");
  EXPECT_EQ(function.signature, "fn add(a: i32) -> i32");
  EXPECT_THAT(function.context, ElementsAre("File: lib.rs", "Function: add"));
}

TEST(SemanticChunkerTest, BlankNeighbourLinesAreLeftOut) {
  const auto chunks = chunk(Language::Rust, "a.rs", "\n\n\n\nfn a() {}\n\n\n\n\n// after\n");
  EXPECT_THAT(shapes(chunks), ElementsAre(Shape{ChunkKind::Function, 4, 5, {"File: a.rs", "Function: a"}},
                                          Shape{ChunkKind::Block, 5, 10, {"File: a.rs"}}));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].context_prev, std::nullopt);
  EXPECT_EQ(chunks[0].context_next, std::nullopt);
  EXPECT_EQ(chunks[1].content, "\n\n\n\n// after");
  EXPECT_EQ(chunks[1].context_prev, "\n\nfn a() {}");
}

TEST(SemanticChunkerTest, CrlfStaysInDefinitionsOnly) {
  const std::string text = "// lead\r\nfn a() {\r\n    1\r\n}\r\n// tail\r\n";
  const auto chunks = chunk(Language::Rust, "a.rs", text);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].content, "// lead");
  // A definition is expected with the bytes of the source, carriage returns included. Blocks and
  // neighbours are put together from split lines and get plain line feeds, so the same function
  // reads differently as context of the tail comment.
  EXPECT_EQ(chunks[1].content, "fn a() {\r\n    1\r\n}");
  EXPECT_EQ(chunks[1].context_prev, "// lead");
  EXPECT_EQ(chunks[1].context_next, "// tail");
  EXPECT_EQ(chunks[2].content, "// tail");
  EXPECT_EQ(chunks[2].context_prev, "fn a() {\n    1\n}");
}

TEST(SemanticChunkerTest, SyntaxErrorsKeepTheRecognisedDefinitions) {
  // The broken function isn't recognised, so its line becomes a Block and its text isn't lost; the
  // struct after it is still found.
  const auto chunks = chunk(Language::Rust, "e.rs", "fn ok() {}\nfn broken( {\nstruct S;\n");
  EXPECT_THAT(shapes(chunks), ElementsAre(Shape{ChunkKind::Function, 0, 1, {"File: e.rs", "Function: ok"}},
                                          Shape{ChunkKind::Block, 1, 2, {"File: e.rs"}},
                                          Shape{ChunkKind::Struct, 2, 3, {"File: e.rs", "Struct: S"}}));
}

TEST(SemanticChunkerTest, PythonDecoratedMethodsAreFunctionsAndPlainOnesMethods) {
  const std::string text =
      "@decorator\n"
      "def top():\n"
      "    pass\n"
      "\n"
      "class A:\n"
      "    \"\"\"An A.\"\"\"\n"
      "    @staticmethod\n"
      "    def s():\n"
      "        pass\n"
      "    def m(self):\n"
      "        def inner(): pass\n";
  const auto chunks = chunk(Language::Python, "a.py", text);
  EXPECT_THAT(
      shapes(chunks),
      ElementsAre(Shape{ChunkKind::Block, 0, 1, {"File: a.py"}},
                  Shape{ChunkKind::Function, 1, 3, {"File: a.py", "Function: top"}},
                  Shape{ChunkKind::Class, 4, 11, {"File: a.py", "Class: A"}},
                  Shape{ChunkKind::Function, 7, 9, {"File: a.py", "Class: A", "Function: s"}},
                  Shape{ChunkKind::Method, 9, 11, {"File: a.py", "Class: A", "Method: m"}},
                  Shape{ChunkKind::Function, 10, 11, {"File: a.py", "Class: A", "Method: m", "Function: inner"}}));
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks[0].content, "@decorator");
  EXPECT_EQ(chunks[2].docstring, "\"\"\"An A.\"\"\"");
  EXPECT_EQ(chunks[2].signature, "class A");
  EXPECT_EQ(chunks[4].signature, "def m(self)");
}

TEST(SemanticChunkerTest, JavaScriptDeclarationsNestInsideFunctions) {
  const std::string text =
      "/** Totals. */\n"
      "function total(items) {\n"
      "  const sum = items.length;\n"
      "  return sum;\n"
      "}\n"
      "const f = function () {};\n";
  // Both grammars must give the same chunks for plain JavaScript.
  for (const Language language : {Language::JavaScript, Language::TypeScript}) {
    const auto chunks = chunk(language, "t.js", text);
    EXPECT_THAT(shapes(chunks),
                ElementsAre(Shape{ChunkKind::Block, 0, 1, {"File: t.js"}},
                            Shape{ChunkKind::Function, 1, 5, {"File: t.js", "Function: total"}},
                            Shape{ChunkKind::Function, 2, 3, {"File: t.js", "Function: total", "Function: sum"}},
                            Shape{ChunkKind::Function, 5, 6, {"File: t.js", "Function: f"}},
                            Shape{ChunkKind::Function, 5, 6, {"File: t.js", "Function: f", "Function"}}));
    ASSERT_EQ(chunks.size(), 5u);
    EXPECT_EQ(chunks[1].docstring, "/** Totals. */");
    EXPECT_EQ(chunks[1].signature, "function total(items)");
    // The signature belongs to the expression, not to the declaration around it.
    EXPECT_EQ(chunks[3].signature, std::nullopt);
    EXPECT_EQ(chunks[4].signature, "function ()");
  }
}

TEST(SemanticChunkerTest, TypeScriptTypesAndClasses) {
  const std::string text =
      "/** A user. */\n"
      "export interface User { id: number }\n"
      "type Id = number;\n"
      "enum Color { Red }\n"
      "class Repo<T> {\n"
      "  find(id: Id): T | undefined { return undefined; }\n"
      "}\n";
  const auto chunks = chunk(Language::TypeScript, "u.ts", text);
  // The interface is found inside its export statement and still reported at the top level: the
  // statement adds no label to the context.
  EXPECT_THAT(shapes(chunks),
              ElementsAre(Shape{ChunkKind::Block, 0, 1, {"File: u.ts"}},
                          Shape{ChunkKind::Interface, 1, 2, {"File: u.ts", "Interface: User"}},
                          Shape{ChunkKind::TypeAlias, 2, 3, {"File: u.ts", "Type: Id"}},
                          Shape{ChunkKind::Enum, 3, 4, {"File: u.ts", "Enum: Color"}},
                          Shape{ChunkKind::Class, 4, 7, {"File: u.ts", "Class: Repo"}},
                          Shape{ChunkKind::Method, 5, 6, {"File: u.ts", "Class: Repo", "Method: find"}}));
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(chunks[1].docstring, std::nullopt);  // the comment precedes the export statement
  // The type parameter is left out of the signature.
  EXPECT_EQ(chunks[4].signature, "class Repo");
}

TEST(SemanticChunkerTest, LongFunctionIsSplitIntoPartsWithHeaders) {
  std::string text = "/// Runs.\nfn run() {\n";
  for (int i = 0; i < 248; ++i) text += "    step();\n";
  text += "}\n";
  const auto chunks = chunk(Language::Rust, "r.rs", text);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].kind, ChunkKind::Block);
  // The same 100 lines with a step of 90, counted from the function's first line: starts 1, 91 and
  // 181, the last end cut to 251.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {{1, 101}, {91, 191}, {181, 251}};
  for (std::size_t k = 0; k < 3; ++k) {
    const Chunk& part = chunks[k + 1];
    SCOPED_TRACE(k);
    const std::string header = "// [Part " + std::to_string(k + 1) + "/3] fn run()\n";
    ASSERT_TRUE(part.content.starts_with(header));
    // The hash is taken over the part without its header line, so the part number and signature do
    // not affect it.
    EXPECT_EQ(part.hash, content_hash(part.content.substr(header.size())));
    EXPECT_EQ(part.start_line, ranges[k].first);
    EXPECT_EQ(part.end_line, ranges[k].second);
    // Counts from zero, while the header counts from one: the first part has index 0 and says
    // "Part 1/3".
    EXPECT_EQ(part.split_index, k);
    EXPECT_FALSE(part.is_complete);
    // Just the first part carries the docstring; the signature and context are repeated in all
    // three.
    EXPECT_EQ(part.docstring, k == 0 ? std::optional<std::string>("/// Runs.") : std::nullopt);
    EXPECT_FALSE(part.context_prev || part.context_next);
    EXPECT_EQ(part.signature, "fn run()");
    EXPECT_THAT(part.context, ElementsAre("File: r.rs", "Function: run"));
  }
}

TEST(SemanticChunkerTest, GrammarsAreReusedAcrossFilesAndLanguages) {
  // One chunker serves all calls, so each must select its own grammar again after another language
  // was used. The second round meets the grammars already used in the first, and Go in between
  // takes the path without a grammar.
  SemanticChunker chunker;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(chunker.chunk_file(Language::Rust, "a.rs", "fn a() {}\n").size(), 1u);
    EXPECT_EQ(chunker.chunk_file(Language::Python, "a.py", "def a(): pass\n").size(), 1u);
    EXPECT_EQ(chunker.chunk_file(Language::Go, "a.go", "package a\n").size(), 1u);
    EXPECT_EQ(chunker.chunk_file(Language::TypeScript, "a.ts", "let a = 1;\n").size(), 1u);
  }
}

}  // namespace
}  // namespace vexdig::chunker
