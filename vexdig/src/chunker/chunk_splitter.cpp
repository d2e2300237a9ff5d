// SemanticChunker::split_large_chunk: oversized chunks into numbered, overlapping parts.
#include <fmt/format.h>

#include <algorithm>

#include "chunker/semantic_chunker.h"

namespace vexdig::chunker {

std::vector<Chunk> SemanticChunker::split_large_chunk(Chunk chunk) const {
  const std::uint64_t span = chunk.end_line > chunk.start_line ? chunk.end_line - chunk.start_line : 0;
  std::vector<Chunk> parts;
  if (span <= kMaxChunkLines && chunk.content.size() <= kMaxChunkChars) {
    parts.push_back(std::move(chunk));
    return parts;
  }
  const auto lines = collect_lines(chunk.content);
  const std::uint64_t m = lines.size();
  std::vector<std::string> texts;
  for (std::uint64_t w = 0; w < m; w += kWindowStep) {
    const std::uint64_t e = std::min(m, w + kMaxChunkLines);
    Chunk& part = parts.emplace_back();
    texts.push_back(join_lines(lines, w, e));
    // The hash covers the bare lines, without the header added below, so it does not depend on how
    // many parts there are.
    part.hash = content_hash(texts.back());
    // Rows are counted from the chunk's start, which relies on line k of `content` being file line
    // start_line + k.
    part.start_line = chunk.start_line + w;
    part.end_line = chunk.start_line + e;
    part.kind = chunk.kind;
    part.path = chunk.path;
    part.context = chunk.context;
    part.signature = chunk.signature;
    if (w == 0) part.docstring = chunk.docstring;
    part.is_complete = false;
    part.split_index = parts.size() - 1;
  }
  const std::string_view title = chunk.signature ? std::string_view(*chunk.signature) : "(continued)";
  // A second pass, because the header needs the final number of parts. It counts from 1 while
  // `split_index` counts from 0: the first of three parts has index 0 and reads "[Part 1/3]".
  for (std::size_t k = 0; k < parts.size(); ++k) {
    parts[k].content = fmt::format("// [Part {}/{}] {}\n{}", k + 1, parts.size(), title, texts[k]);
  }
  return parts;
}

}  // namespace vexdig::chunker
