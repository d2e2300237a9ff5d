// The pretty JSON texts that the tools answer with data.
//
// Two spaces of indentation, one member or element per line, keys in insertion order,
// scores as the shortest text that reads back as the same 32-bit float (1.0 for one, null
// when not finite).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vectordb/chunk_metadata.h"

namespace vexdig::mcp {

struct ScoredChunk {
  vectordb::ChunkMetadata record;
  float score = 0;
};

struct IndexStatus {
  bool indexed = false;
  std::size_t total_chunks = 0;
  std::size_t total_files = 0;
  std::string model;  // short name, or "none"
  std::size_t dimensions = 0;
  std::string db_path;
};

// The hits as a JSON array of objects with "path", "start_line", "end_line", "kind",
// "content", "score" and, when the record has them, "signature", "context_prev" and
// "context_next"; "[]" when the text cannot be written.
[[nodiscard]] std::string hits_text(const std::vector<ScoredChunk>& hits);

// The status as a JSON object (invalid UTF-8 in db_path replaced); "{}" when it cannot be
// written.
[[nodiscard]] std::string index_status_text(const IndexStatus& status);

}  // namespace vexdig::mcp
