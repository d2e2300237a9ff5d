/*
 * Builds synthetic chunks of a chosen shape and checks how split_large_chunk divides them. Each
 * case gives line ranges relative to the chunk, from which the test derives the expected header,
 * text, hash and file lines of the parts. A chunk within both limits must come back unchanged,
 * while parts of a larger one overlap by ten lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunker/semantic_chunker.h"

namespace vexdig::chunker {
namespace {

// A chunk of `lines` lines of `width` characters each, starting at line 10.
Chunk make_chunk(std::size_t lines, std::size_t width, std::optional<std::string> signature) {
  Chunk chunk;
  for (std::size_t i = 0; i < lines; ++i) {
    if (i > 0) chunk.content += '\n';
    // Every line starts with its own number, so a part cut at the wrong line cannot have the right
    // text by chance.
    std::string line = std::to_string(i);
    line.resize(std::max(width, line.size()), '.');
    chunk.content += line;
  }
  chunk.context = {"File: a.rs", "Function: run"};
  chunk.path = "a.rs";
  chunk.hash = content_hash(chunk.content);
  chunk.signature = std::move(signature);
  chunk.docstring = "/// Doc.";
  chunk.context_prev = "before";
  chunk.context_next = "after";
  chunk.start_line = 10;
  chunk.end_line = 10 + lines;
  chunk.kind = ChunkKind::Function;
  return chunk;
}

TEST(SplitLargeChunkTest, CutsByLinesAndBytes) {
  struct Case {
    const char* name;
    std::size_t lines, width;
    std::optional<std::string> signature;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // chunk-relative line ranges; empty: unchanged
  };
  // With line feeds, 100 lines of 5 make 599 bytes and stay whole, while 100 lines of 30 make 3099
  // and are cut. A part takes up to 100 lines and the next starts 90 further on: 250 lines start
  // at 0, 90 and 180. Thirty long lines still fit one part, which gets a header all the same.
  const Case cases[] = {
      {"100 short lines", 100, 5, "fn run()", {}},
      {"101 lines", 101, 5, "fn run()", {{0, 100}, {90, 101}}},
      {"100 lines over 2000 bytes", 100, 30, "fn run()", {{0, 100}, {90, 100}}},
      {"30 lines over 2000 bytes", 30, 170, "fn run()", {{0, 30}}},
      {"250 lines", 250, 3, "fn run()", {{0, 100}, {90, 190}, {180, 250}}},
      {"long block", 150, 3, std::nullopt, {{0, 100}, {90, 150}}},
  };
  SemanticChunker chunker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Chunk chunk = make_chunk(c.lines, c.width, c.signature);
    const auto lines = collect_lines(chunk.content);
    const std::vector<Chunk> parts = chunker.split_large_chunk(chunk);
    if (c.parts.empty()) {
      ASSERT_EQ(parts.size(), 1u);
      EXPECT_EQ(parts[0], chunk);
      continue;
    }
    ASSERT_EQ(parts.size(), c.parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
      const Chunk& part = parts[k];
      const std::string text = join_lines(lines, c.parts[k].first, c.parts[k].second);
      const std::string header = "// [Part " + std::to_string(k + 1) + "/" + std::to_string(parts.size()) + "] " +
                                 (c.signature ? *c.signature : "(continued)");
      EXPECT_EQ(part.content, header + "\n" + text);
      // The hash covers the text without its header, so the part number and signature do not
      // affect it.
      EXPECT_EQ(part.hash, content_hash(text));
      EXPECT_EQ(part.start_line, 10 + c.parts[k].first);
      EXPECT_EQ(part.end_line, 10 + c.parts[k].second);
      EXPECT_EQ(part.split_index, k);
      EXPECT_FALSE(part.is_complete);
      EXPECT_EQ(part.docstring, k == 0 ? chunk.docstring : std::nullopt);
      EXPECT_FALSE(part.context_prev || part.context_next);
      EXPECT_EQ(part.signature, chunk.signature);
      EXPECT_EQ(part.context, chunk.context);
      EXPECT_EQ(part.kind, chunk.kind);
      EXPECT_EQ(part.path, chunk.path);
    }
  }
}

}  // namespace
}  // namespace vexdig::chunker
