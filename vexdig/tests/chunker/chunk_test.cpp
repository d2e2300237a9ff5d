/*
 * Pins down the text helpers and the basic chunk type that the chunkers build on. Lines are
 * collected from a text and joined again by index range, hashes are taken over exact bytes, and
 * Chunk::create combines trimming, hashing and an optional label. The expected values are literal,
 * so a change in stored hashes or kind names shows up here.
 */
#include "chunker/chunk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexdig::chunker {
namespace {

using ::testing::ElementsAreArray;

TEST(CollectLinesTest, SplitsAtLineFeedsAndDropsCarriageReturnsBeforeThem) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  };
  // A line feed ends a line instead of starting one, so "a\n" gives one line and "\n" one empty
  // line. A carriage return is dropped only directly before a line feed; in "a\r" it stays.
  const Case cases[] = {
      {"", {}},     {"\n", {""}},     {"a\n", {"a"}},         {"a\r\nb", {"a", "b"}}, {"a\n\nb\n", {"a", "", "b"}},
      {"a", {"a"}}, {"a\r", {"a\r"}}, {"\r\n\r\n", {"", ""}}, {"a\rb\n", {"a\rb"}},
  };
  for (const Case& c : cases) EXPECT_THAT(collect_lines(c.text), ElementsAreArray(c.lines)) << c.text;
}

TEST(JoinLinesTest, JoinsRangeWithLineFeedsAndClipsIt) {
  const std::string text = "a\r\nb\nc\n";
  const auto lines = collect_lines(text);
  EXPECT_EQ(join_lines(lines, 0, 3), "a\nb\nc");
  EXPECT_EQ(join_lines(lines, 1, 2), "b");
  // The end is clipped to the three lines present, which leaves only the last one.
  EXPECT_EQ(join_lines(lines, 2, 99), "c");
  EXPECT_EQ(join_lines(lines, 3, 5), "");
  // A start beyond the end gives empty text, not an error.
  EXPECT_EQ(join_lines(lines, 2, 1), "");
}

TEST(ContentHashTest, IsLowercaseSha256Hex) {
  EXPECT_EQ(content_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(content_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(content_hash("fn a() {}"), content_hash("fn a() {}"));
  EXPECT_NE(content_hash("fn a() {}"), content_hash("fn a() {}\n"));
}

TEST(ChunkKindTest, StoredNamesFollowTheValues) {
  const std::vector<std::string_view> names = {"Function",  "Class",   "Method",    "Struct",    "Enum",  "Trait",
                                               "Interface", "Impl",    "Mod",       "TypeAlias", "Const", "Static",
                                               "Block",     "Anchor",  "Paragraph", "Section",   "Page",  "ImageBlock",
                                               "Title",     "Heading", "Other"};
  // Walks the numeric values from 0, so an enumerator added in the middle or reordered shifts the
  // names after it and fails here.
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(chunk_kind_name(static_cast<ChunkKind>(i)), names[i]) << i;
  }
}

TEST(ChunkCreateTest, TrimsContentButHashesTheTextAsGiven) {
  const Chunk chunk = Chunk::create("notes/a.txt", "  Hello world \n", 2, 4, ChunkKind::Paragraph, "Hello");
  EXPECT_EQ(chunk.content, "Hello world");
  EXPECT_EQ(chunk.hash, content_hash("  Hello world \n"));
  EXPECT_EQ(chunk.path, "notes/a.txt");
  EXPECT_EQ(chunk.context, std::vector<std::string>{"Hello"});
  EXPECT_EQ(chunk.start_line, 2u);
  EXPECT_EQ(chunk.end_line, 4u);
  EXPECT_EQ(chunk.kind, ChunkKind::Paragraph);
  EXPECT_TRUE(chunk.is_complete);
  EXPECT_FALSE(chunk.split_index || chunk.signature || chunk.docstring || chunk.context_prev || chunk.context_next);

  EXPECT_TRUE(Chunk::create("a.txt", "x", 0, 1, ChunkKind::Paragraph, std::nullopt).context.empty());
}

TEST(PathTextTest, ReplacesInvalidUtf8) {
  EXPECT_EQ(path_text("src/lib.rs"), "src/lib.rs");
  // The single bad byte becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(path_text(std::string("bad\xff.rs")), "bad\xEF\xBF\xBD.rs");
}

}  // namespace
}  // namespace vexdig::chunker
