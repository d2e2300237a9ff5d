/*
 * Cuts source files into a requested number of chunks and keeps them in a binary cache file, so
 * that later calls asking for as many or fewer can skip the cutting. A call tries the cache first
 * and, on any mismatch or short read, walks the code files and chunks them again. Reader and
 * writer share one layout, a marker, a count and five length-prefixed texts per chunk, so their
 * field order must change together.
 */
#include "code_chunks.h"

#include <cstdint>
#include <fstream>

#include "chunker/semantic_chunker.h"
#include "code_identifiers.h"
#include "file/language.h"
#include "file/utf8.h"

namespace bench {
namespace {

// Change this with the layout, so that read_cache turns down files in the former one and they are
// written anew.
constexpr std::string_view kMagic = "vexdig-bench-chunks-1\n";

// The length goes first as 8 bytes in the machine's own byte order, so "abc" takes 11 bytes.
void write_text(std::ofstream& out, const std::string& text) {
  const auto len = static_cast<uint64_t>(text.size());
  out.write(reinterpret_cast<const char*>(&len), sizeof len);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

bool read_text(std::ifstream& in, std::string& text) {
  uint64_t len = 0;
  // The limit of 1 GiB stops a damaged length before resize tries to allocate it.
  if (!in.read(reinterpret_cast<char*>(&len), sizeof len) || len > (uint64_t{1} << 30)) return false;
  text.resize(len);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(len)));
}

std::optional<std::vector<CodeChunk>> read_cache(const std::filesystem::path& cache, size_t count) {
  std::ifstream in(cache, std::ios::binary);
  std::string magic(kMagic.size(), '\0');
  uint64_t stored = 0;
  // A missing file fails the first read and counts as a miss. A cache of 500 chunks serves a
  // request for 200 but not one for 1,000.
  if (!in.read(magic.data(), static_cast<std::streamsize>(magic.size())) || magic != kMagic ||
      !in.read(reinterpret_cast<char*>(&stored), sizeof stored) || stored < count) {
    return std::nullopt;
  }
  // The chunks are kept in walk order, so the first `count` of a larger cache are the ones a
  // fresh cut would make.
  std::vector<CodeChunk> chunks(count);
  for (CodeChunk& chunk : chunks) {
    // The flag tells an absent signature from an empty one. The signature text is stored in both
    // cases and must be read to reach the path.
    std::string has_signature;
    std::string signature;
    if (!read_text(in, chunk.content) || !read_text(in, has_signature) || !read_text(in, signature) ||
        !read_text(in, chunk.path) || !read_text(in, chunk.kind)) {
      return std::nullopt;
    }
    if (has_signature == "1") chunk.signature = std::move(signature);
  }
  return chunks;
}

void write_cache(const std::filesystem::path& cache, const std::vector<CodeChunk>& chunks) {
  std::filesystem::create_directories(cache.parent_path());
  std::ofstream out(cache, std::ios::binary | std::ios::trunc);
  out.write(kMagic.data(), static_cast<std::streamsize>(kMagic.size()));
  const auto stored = static_cast<uint64_t>(chunks.size());
  out.write(reinterpret_cast<const char*>(&stored), sizeof stored);
  for (const CodeChunk& chunk : chunks) {
    write_text(out, chunk.content);
    write_text(out, chunk.signature ? "1" : "0");
    write_text(out, chunk.signature.value_or(""));
    write_text(out, chunk.path);
    write_text(out, chunk.kind);
  }
}

}  // namespace

std::vector<CodeChunk> code_chunks(size_t count, const char* trees_variable, const std::filesystem::path& cache) {
  if (auto cached = read_cache(cache, count)) return std::move(*cached);
  std::vector<CodeChunk> chunks;
  vexdig::chunker::SemanticChunker chunker;
  for_each_code_file(trees_variable, [&](const std::filesystem::path& path, const std::string& text) {
    if (!vexdig::is_valid_utf8(text)) return true;
    try {
      for (vexdig::chunker::Chunk& chunk : chunker.chunk_file(vexdig::language_from_path(path), path, text)) {
        // Tested before each push, so the list can end inside a file: with 97 of 100 held and five
        // chunks cut, three are added and the fourth returns false.
        if (chunks.size() == count) return false;
        chunks.push_back({std::move(chunk.content), std::move(chunk.signature), std::move(chunk.path),
                          std::string(vexdig::chunker::chunk_kind_name(chunk.kind))});
      }
    } catch (const std::exception&) {
      // A file the parser refuses is left out, as the indexer leaves it out.
    }
    return chunks.size() < count;
  });
  // A shorter list is returned but not stored, as read_cache would turn it down for the same
  // count.
  if (chunks.size() == count) write_cache(cache, chunks);
  return chunks;
}

}  // namespace bench
