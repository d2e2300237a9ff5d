/*
 * Turns a document's text into chunks from front to back, with a running line number that gives
 * each chunk its place. paragraph_rule hands each piece that is long enough to chunk_paragraph,
 * which splits it further by word count, while page_rule collects lines in a buffer and emits it
 * at each boundary. Cuts fall only at sentence or line ends, so the word limits are thresholds and
 * a chunk may exceed them.
 */
#include "chunker/document_chunker.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "chunker/text.h"
#include "file/language.h"
#include "file/utf8.h"

namespace vexdig::chunker {
namespace {

constexpr std::size_t kMinParagraphBytes = 50;
constexpr std::size_t kMaxParagraphWords = 500;
constexpr std::size_t kMaxGroupWords = 250;
constexpr std::size_t kMaxLabelBytes = 99;
constexpr std::uint64_t kGroupLineSpan = 5;

std::string page_label(std::uint64_t page) {
  return "Page " + std::to_string(page);
}

// The page number a marker line names by its last word ("--- Page 7", "Page Break +7").
std::optional<std::uint64_t> marker_page(std::string_view line) {
  std::string_view word = last_word(line);
  // from_chars accepts no plus sign. The number must fill the rest of the word: "+7" gives 7, "7."
  // gives nothing.
  if (word.starts_with('+')) word.remove_prefix(1);
  std::uint64_t page = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), page);
  if (word.empty() || error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return page;
}

void chunk_paragraph(const std::filesystem::path& path, std::string_view paragraph, std::uint64_t start,
                     std::uint64_t lines, std::vector<Chunk>& chunks) {
  const std::string_view first = trim_white_space(paragraph.substr(0, paragraph.find('\n')));
  const std::optional<std::string> label =
      !first.empty() && first.size() <= kMaxLabelBytes ? std::optional<std::string>(first) : std::nullopt;
  if (count_words(paragraph) <= kMaxParagraphWords) {
    chunks.push_back(Chunk::create(path, paragraph, start, start + lines, ChunkKind::Paragraph, label));
    return;
  }
  // Groups of sentences, each closed once it holds more than kMaxGroupWords words.
  std::string group;
  std::size_t group_words = 0;
  for (std::size_t begin = 0;;) {
    const std::size_t stop = paragraph.find(". ", begin);
    const bool last = stop == std::string_view::npos;
    const std::size_t old_size = group.size();
    group.append(paragraph.substr(begin, last ? std::string_view::npos : stop - begin));
    // Puts back the separator that the search stepped over, so the groups joined together give the
    // whole paragraph again.
    if (!last) group += ". ";
    // The group ends in white space before each append, so word counts add up.
    group_words += count_words(std::string_view(group).substr(old_size));
    // Tested after the sentence is added, so with sentences of 100 words a group closes at 300.
    // The last group is closed at whatever size it has.
    if (group_words > kMaxGroupWords || last) {
      chunks.push_back(Chunk::create(path, group, start, start + kGroupLineSpan, ChunkKind::Paragraph, label));
      group.clear();
      group_words = 0;
    }
    if (last) break;
    begin = stop + 2;
  }
}

std::vector<Chunk> paragraph_rule(const std::filesystem::path& path, std::string_view text) {
  std::vector<Chunk> chunks;
  std::uint64_t line = 0;
  for (std::size_t begin = 0;;) {
    const std::size_t stop = text.find("\n\n", begin);
    const std::string_view piece =
        text.substr(begin, stop == std::string_view::npos ? std::string_view::npos : stop - begin);
    const std::uint64_t lines = collect_lines(piece).size();
    const std::string_view trimmed = trim_white_space(piece);
    // A piece that is too short is dropped, but its lines still count below, so that later chunks
    // keep their place.
    if (trimmed.size() >= kMinParagraphBytes) chunk_paragraph(path, trimmed, line, lines, chunks);
    // The piece's lines and the empty line after it; an empty piece is one empty line itself.
    line += std::max<std::uint64_t>(lines, 1) + 1;
    if (stop == std::string_view::npos) break;
    begin = stop + 2;
  }
  return chunks;
}

std::vector<Chunk> page_rule(const std::filesystem::path& path, std::string_view text) {
  std::vector<Chunk> chunks;
  const auto lines = collect_lines(text);
  std::uint64_t page = 1, start = 0;
  std::string buffer;
  std::size_t buffer_words = 0;
  // Uses the current `page` and `start`, so a caller must emit before it changes either of them.
  const auto emit = [&](std::uint64_t end, ChunkKind kind) {
    chunks.push_back(Chunk::create(path, buffer, start, end, kind, page_label(page)));
    buffer.clear();
    buffer_words = 0;
  };
  for (std::uint64_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.find("--- Page") != std::string_view::npos || line.find("Page Break") != std::string_view::npos) {
      if (!buffer.empty()) emit(i, ChunkKind::Page);
      // A marker without a readable number leaves the page as it was.
      if (const auto number = marker_page(line)) page = *number;
      // The range starts at the marker line itself, though its text does not enter the buffer.
      start = i;
    } else if (line.empty()) {
      // In a run of empty lines only the first can find text in the buffer; the others just move
      // `start` on.
      if (!buffer.empty()) emit(i, ChunkKind::Paragraph);
      start = i + 1;
    } else {
      buffer.append(line);
      buffer += '\n';
      buffer_words += count_words(line);
      // Cuts at the end of the line that passes the limit: 495 words and then a line of 10 give a
      // chunk of 505.
      if (buffer_words > kMaxParagraphWords) {
        emit(i, ChunkKind::Paragraph);
        start = i + 1;
      }
    }
  }
  if (!buffer.empty()) emit(lines.size() - 1, ChunkKind::Page);
  return chunks;
}

std::vector<Chunk> image_rule(const std::filesystem::path& path) {
  // Content and hash come from the file name alone, so a changed picture under the same name gives
  // an equal chunk. A name that is not valid UTF-8 is replaced by "image".
  const auto file_name = file_name_of(path);
  const std::string name = file_name && is_valid_utf8(*file_name) ? std::string(*file_name) : "image";
  return {Chunk::create(path, "[Image] " + name, 0, 0, ChunkKind::ImageBlock, "Image: " + name)};
}

}  // namespace

std::vector<Chunk> DocumentChunker::chunk_file(const std::filesystem::path& path, std::string_view text) const {
  switch (language_from_path(path)) {
    case Language::Pdf: return page_rule(path, text);
    case Language::Image: return image_rule(path);
    default: return paragraph_rule(path, text);
  }
}

}  // namespace vexdig::chunker
