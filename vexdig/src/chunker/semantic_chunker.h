// The code chunker: cuts one source file into chunks. Rust, Python, JavaScript and
// TypeScript are parsed with tree-sitter and give one chunk per definition (nested ones
// too, each labelled with its enclosing definitions), "Block" chunks for the lines no
// definition covers, and numbered parts for oversized chunks; every other language is cut
// into windows of 100 lines that overlap by 10.
//
//   SemanticChunker chunker;
//   std::vector<Chunk> chunks = chunker.chunk_file(Language::Rust, "src/lib.rs", text);
//
// Thread safety: `chunk_file` drives the one parser, so calls on one chunker must not
// overlap; callers that share a chunker hold a mutex over each call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "chunker/chunk.h"
#include "chunker/grammar_manager.h"
#include "chunker/syntax.h"
#include "file/language.h"

namespace vexdig::chunker {

class SemanticChunker {
 public:
  static constexpr std::uint64_t kMaxChunkLines = 100;   // window length; longer chunks are split
  static constexpr std::uint64_t kMaxChunkChars = 2000;  // content bytes beyond which a chunk is split
  static constexpr std::uint64_t kOverlapLines = 10;     // lines consecutive windows and parts share
  static constexpr std::uint64_t kContextLines = 3;      // neighbour lines in context_prev/context_next
  static constexpr std::uint64_t kWindowStep =           // advance from one window or part to the next
      kMaxChunkLines > kOverlapLines ? kMaxChunkLines - kOverlapLines : 1;

  SemanticChunker();

  // The chunks of one file, in order of their first line. `content` should be valid UTF-8
  // (any bytes are accepted; definitions that are not valid UTF-8 are skipped). Throws
  // Error "Failed to set language: ..." when the parsing library refuses the grammar and
  // "Failed to parse source code" when the parser gives no tree; the chunker stays usable.
  [[nodiscard]] std::vector<Chunk> chunk_file(Language language, const std::filesystem::path& path,
                                              std::string_view content);

  // `chunk` unchanged when it spans at most kMaxChunkLines lines and kMaxChunkChars bytes;
  // otherwise its parts of at most kMaxChunkLines lines, each headed by
  // "// [Part k/n] <signature or (continued)>".
  [[nodiscard]] std::vector<Chunk> split_large_chunk(Chunk chunk) const;

 private:
  [[nodiscard]] std::vector<Chunk> chunk_tree(const Grammar& grammar, const std::string& path,
                                              std::string_view content);

  Parser parser_;
  GrammarManager grammars_;
};

}  // namespace vexdig::chunker
