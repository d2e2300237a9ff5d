// Inserts batches of chunks into the store folder given as its argument until it is
// killed. Chunk i of batch b holds the content "b/i"; every batch has kBatch chunks.
#include <cstdio>
#include <string>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  constexpr int kBatch = 300;
  vexdig::QUIET_MODE = true;
  auto store = vexdig::vectordb::VectorStore::open(argv[1], 16);
  for (int batch = 0;; ++batch) {
    std::vector<vexdig::EmbeddedChunk> chunks(kBatch);
    for (int i = 0; i < kBatch; ++i) {
      chunks[i].chunk.content = std::to_string(batch) + "/" + std::to_string(i);
      chunks[i].chunk.path = "file" + std::to_string(batch);
      chunks[i].chunk.hash = std::string(64, 'f');
      chunks[i].embedding.assign(16, static_cast<float>(i + 1));
    }
    (void)store.insert_chunks(std::move(chunks));
  }
}
