// Test stores for the MCP tests, written through the vector store itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chunker/chunk.h"
#include "common/quiet_mode.h"
#include "embed/embedded_chunk.h"
#include "vectordb/vector_store.h"

namespace vexdig::mcp::testing {

// Stored vectors and the fake query vectors share this length, which is also the default dimension
// count when there is no metadata.
inline constexpr std::size_t kDimensions = 384;

// The defaults let a test name only the fields it cares about. Designated initializers must follow
// the declaration order, so moving a field here breaks the callers.
struct StoredChunk {
  std::string path;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  chunker::ChunkKind kind = chunker::ChunkKind::Function;
  std::string content;
  std::optional<std::string> signature;
  std::optional<std::string> context_prev;
  std::optional<std::string> context_next;
  // Choosing the axis chooses the score: a chunk on the query's axis matches fully, and one on
  // another axis is orthogonal to it.
  std::size_t axis = 0;  // the chunk's vector is this unit axis
};

inline std::vector<float> unit_axis(std::size_t axis) {
  std::vector<float> vector(kDimensions, 0.0f);
  // The modulo keeps the write in bounds. It also wraps, so axis 384 gives the same vector as axis
  // 0.
  vector[axis % kDimensions] = 1.0f;
  return vector;
}

// Inserts the chunks (ids in order) and, when `build`, builds the index.
inline std::vector<std::uint32_t> store_chunks(const std::filesystem::path& store_path,
                                               const std::vector<StoredChunk>& chunks, bool build = true) {
  // A global that is not restored, so it stays set for the rest of the test process.
  QUIET_MODE = true;
  // Works for a new path and for an existing store, where a second call adds to the chunks already
  // there. The store is local and is destroyed on return, before the caller creates a service.
  vectordb::VectorStore store = vectordb::VectorStore::open(store_path, kDimensions);
  std::vector<EmbeddedChunk> embedded;
  for (const StoredChunk& stored : chunks) {
    chunker::Chunk chunk{.content = stored.content,
                         .path = stored.path,
                         .hash = chunker::content_hash(stored.content),
                         .signature = stored.signature,
                         .context_prev = stored.context_prev,
                         .context_next = stored.context_next,
                         .start_line = stored.start_line,
                         .end_line = stored.end_line,
                         .kind = stored.kind};
    // The chunk is moved out here, so it must not be used afterwards.
    embedded.push_back({std::move(chunk), unit_axis(stored.axis)});
  }
  std::vector<std::uint32_t> ids = store.insert_chunks(std::move(embedded));
  // Skipping this leaves a store that semantic search reports as incomplete.
  if (build) store.build_index();
  return ids;
}

inline void delete_chunks(const std::filesystem::path& store_path, const std::vector<std::uint32_t>& ids) {
  vectordb::VectorStore store = vectordb::VectorStore::open(store_path, kDimensions);
  (void)store.delete_chunks(ids);
  // The index is rebuilt after the delete, so the store is not left incomplete.
  store.build_index();
}

// The store of the fixture project: two chunks of src/lib.rs (stored under `lib_path`),
// one of src/main.rs and one of README.md.
inline std::vector<StoredChunk> fixture_chunks(const std::string& lib_path = "src/lib.rs") {
  return {
      {.path = lib_path,
       .start_line = 4,
       .end_line = 9,
       .kind = chunker::ChunkKind::Struct,
       .content = "pub struct Config {\n    pub path: String,\n}",
       .axis = 1},
      {.path = "src/main.rs",
       .start_line = 0,
       .end_line = 3,
       .kind = chunker::ChunkKind::Function,
       .content = "fn main() {\n    run();\n}",
       .signature = "fn main()",
       .axis = 2},
      {.path = lib_path,
       .start_line = 0,
       .end_line = 3,
       .kind = chunker::ChunkKind::Function,
       .content = "pub fn parse(text: &str) -> Config {\n    todo!()\n}",
       .signature = "pub fn parse(text: &str) -> Config",
       .context_next = "\npub struct Config {",
       .axis = 0},
      {.path = "README.md",
       .start_line = 0,
       .end_line = 1,
       .kind = chunker::ChunkKind::Paragraph,
       .content = "A \"quoted\" tab\there.",
       .axis = 3},
  };
}

}  // namespace vexdig::mcp::testing
