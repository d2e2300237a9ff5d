/*
 * Checks how the document chunker turns plain text, page-marked text and image names into chunks.
 * The file name picks the rule: paragraphs for text files and unknown names, pages for .pdf, and a
 * single name-only chunk for images. Results are reduced to a small comparable form, except where
 * a test needs hashes or only a few fields. The expected line numbers are zero-based and record
 * how each rule counts, which differs between them.
 */
#include "chunker/document_chunker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunker/text.h"

namespace vexdig::chunker {
namespace {

using ::testing::ElementsAre;

// Holds just the fields that vary between document chunks, so a whole result can be compared in
// one matcher. The stream operator makes failures readable.
struct Shape {
  ChunkKind kind;
  std::uint64_t start_line, end_line;
  std::string content;
  std::vector<std::string> context;
  friend bool operator==(const Shape&, const Shape&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shape& s) {
    os << chunk_kind_name(s.kind) << " [" << s.start_line << "," << s.end_line << ") '" << s.content << "'";
    for (const auto& label : s.context) os << " | " << label;
    return os;
  }
};

// Checks on the way that fields used for code, such as signature and split index, stay unset, so
// the individual tests need not mention them.
std::vector<Shape> chunk(const std::string& path, const std::string& text) {
  std::vector<Shape> out;
  for (const Chunk& c : DocumentChunker().chunk_file(path, text)) {
    EXPECT_EQ(c.path, path_text(path));
    EXPECT_TRUE(c.is_complete && !c.split_index && !c.signature && !c.docstring && !c.context_prev && !c.context_next);
    out.push_back({c.kind, c.start_line, c.end_line, c.content, c.context});
  }
  return out;
}

// `count` sentences of ten words each, every one ending in ". " but the last.
std::string sentences(std::size_t count) {
  // A smaller count gives an exact prefix of a larger one, which the sentence-group test relies on
  // to cut groups out.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ". ";
    text += "one two three four five six seven eight nine s" + std::to_string(i);
  }
  return text;
}

TEST(DocumentChunkerTest, ParagraphRuleDropsShortParagraphsAndCountsLines) {
  // The lengths lie around two limits: 49 characters are dropped and 60 kept, while a first line
  // of 99 still serves as label and one of 120 does not.
  const std::string sixty(60, 'a'), forty_nine(49, 'b'), line99(99, 'c'), line120(120, 'd');
  EXPECT_THAT(chunk("a.txt", sixty), ElementsAre(Shape{ChunkKind::Paragraph, 0, 1, sixty, {sixty}}));
  EXPECT_THAT(chunk("a.txt", forty_nine), ElementsAre());
  EXPECT_THAT(chunk("a.txt", ""), ElementsAre());
  EXPECT_THAT(chunk("a.txt", "Title\n\n" + sixty + "\n"),
              ElementsAre(Shape{ChunkKind::Paragraph, 2, 3, sixty, {sixty}}));
  EXPECT_THAT(chunk("a.txt", line120 + "\nmore"),
              ElementsAre(Shape{ChunkKind::Paragraph, 0, 2, line120 + "\nmore", {}}));
  EXPECT_THAT(chunk("a.txt", "  " + line99 + "  \nmore\n\n\n" + sixty),
              ElementsAre(Shape{ChunkKind::Paragraph, 0, 2, line99 + "  \nmore", {line99}},
                          Shape{ChunkKind::Paragraph, 3, 5, sixty, {sixty}}));
  // Four line feeds leave an empty piece between the paragraphs: it is one line of the file.
  EXPECT_THAT(chunk("a.txt", sixty + "\n\n\n\n" + sixty),
              ElementsAre(Shape{ChunkKind::Paragraph, 0, 1, sixty, {sixty}},
                          Shape{ChunkKind::Paragraph, 4, 5, sixty, {sixty}}));
  // Word documents and names of no document kind take the paragraph rule too.
  EXPECT_EQ(chunk("notes.docx", sixty).size(), 1u);
  EXPECT_EQ(chunk("README", sixty).size(), 1u);
}

TEST(DocumentChunkerTest, ParagraphRuleCutsLongParagraphsIntoSentenceGroups) {
  const std::string text = "\n\n" + sentences(60);  // 600 words
  const std::vector<Chunk> chunks = DocumentChunker().chunk_file("long.txt", text);
  ASSERT_EQ(chunks.size(), 3u);  // 26 + 26 + 8 sentences
  std::size_t first_sentence = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    const std::size_t count = k < 2 ? 26 : 8;
    // Removing the prefix leaves the group with the separator in front. For the second group,
    // sentences(52) without sentences(26) starts with ". one two".
    std::string group = sentences(first_sentence + count).substr(sentences(first_sentence).size());
    if (first_sentence > 0) group.erase(0, 2);  // the ". " before the group's first sentence
    if (k < 2) group += ". ";
    EXPECT_EQ(chunks[k].content, trim_white_space(group)) << k;
    // The hash covers the group with its trailing space, which the content above has lost to
    // trimming.
    EXPECT_EQ(chunks[k].hash, content_hash(group)) << k;
    EXPECT_EQ(chunks[k].start_line, 2u);
    EXPECT_EQ(chunks[k].end_line, 7u);
    EXPECT_EQ(chunks[k].context.size(), 0u);  // the single line is longer than 99 bytes
    first_sentence += count;
  }
}

TEST(DocumentChunkerTest, PageRuleFollowsMarkersAndEmptyLines) {
  EXPECT_THAT(chunk("scan.pdf", "intro\n--- Page 2\nalpha\n\nbeta"),
              ElementsAre(Shape{ChunkKind::Page, 0, 1, "intro", {"Page 1"}},
                          Shape{ChunkKind::Paragraph, 1, 3, "alpha", {"Page 2"}},
                          Shape{ChunkKind::Page, 4, 4, "beta", {"Page 2"}}));
  // The dashes after the 3 keep it from being read as a number, so the page stays 1, but the line
  // is still a marker and is left out of the content.
  EXPECT_THAT(
      chunk("scan.pdf", "--- Page 3 ---\nalpha\nPage Break 7\nbeta\n"),
      ElementsAre(Shape{ChunkKind::Page, 0, 2, "alpha", {"Page 1"}}, Shape{ChunkKind::Page, 2, 3, "beta", {"Page 7"}}));
  EXPECT_THAT(
      chunk("scan.pdf", "Page Break +4\n   \nx\n--- Page 99999999999999999999\ny"),
      ElementsAre(Shape{ChunkKind::Page, 0, 3, "x", {"Page 4"}}, Shape{ChunkKind::Page, 3, 4, "y", {"Page 4"}}));
  EXPECT_THAT(chunk("scan.pdf", ""), ElementsAre());
  EXPECT_THAT(chunk("scan.pdf", "\n\n"), ElementsAre());
}

TEST(DocumentChunkerTest, PageChunksHashTheBufferWithItsLineFeeds) {
  const auto chunks = DocumentChunker().chunk_file("a.pdf", "alpha\nbeta\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].content, "alpha\nbeta");
  EXPECT_EQ(chunks[0].hash, content_hash("alpha\nbeta\n"));
  EXPECT_EQ(chunks[0].end_line, 1u);
}

TEST(DocumentChunkerTest, PageRuleClosesBuffersOverFiveHundredWords) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "w w w w w w w w w w\n";  // 10 words a line
  const auto chunks = DocumentChunker().chunk_file("a.pdf", text);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].kind, ChunkKind::Paragraph);
  EXPECT_EQ(chunks[0].start_line, 0u);
  EXPECT_EQ(chunks[0].end_line, 50u);  // the line that passed 500 words is in the chunk
  EXPECT_EQ(chunks[1].kind, ChunkKind::Page);
  EXPECT_EQ(chunks[1].start_line, 51u);
  EXPECT_EQ(chunks[1].end_line, 59u);
}

TEST(DocumentChunkerTest, ImageRuleNamesTheFile) {
  EXPECT_THAT(chunk("photos/cat.heic", "ignored text"),
              ElementsAre(Shape{ChunkKind::ImageBlock, 0, 0, "[Image] cat.heic", {"Image: cat.heic"}}));
  EXPECT_THAT(chunk("photos/cat.PNG", ""),
              ElementsAre(Shape{ChunkKind::ImageBlock, 0, 0, "[Image] cat.PNG", {"Image: cat.PNG"}}));
  // A name that is not valid UTF-8 is replaced as a whole by "image", while the chunk's path only
  // has the bad byte replaced.
  EXPECT_THAT(chunk(std::string("bad\xff.jpg"), ""),
              ElementsAre(Shape{ChunkKind::ImageBlock, 0, 0, "[Image] image", {"Image: image"}}));
}

}  // namespace
}  // namespace vexdig::chunker
