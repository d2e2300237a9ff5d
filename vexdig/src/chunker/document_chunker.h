// The chunker for prose: cuts the text of Pdf, Word, Text and Image files into paragraphs,
// pages and image blocks. The rule follows the language of the path: Pdf texts are cut at
// page markers ("--- Page", "Page Break") and empty lines, an Image gives one block naming
// the file, and every other text is cut into paragraphs at blank lines, long paragraphs
// into groups of sentences.
//
//   DocumentChunker chunker;
//   std::vector<Chunk> chunks = chunker.chunk_file("notes/report.pdf.txt", text);
//
// Stateless and thread-safe; it never fails.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "chunker/chunk.h"

namespace vexdig::chunker {

class DocumentChunker {
 public:
  [[nodiscard]] std::vector<Chunk> chunk_file(const std::filesystem::path& path, std::string_view text) const;
};

}  // namespace vexdig::chunker
