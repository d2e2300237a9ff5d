// A chunk with its embedding vector: what the embedding service gives the vector store.
#pragma once

#include <vector>

#include "chunker/chunk.h"

namespace vexdig {

struct EmbeddedChunk {
  chunker::Chunk chunk;
  std::vector<float> embedding;
};

}  // namespace vexdig
