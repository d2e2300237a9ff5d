// Writes to the store folder given as its first argument until it is killed.
//   crash_writer <folder>          inserts lists of three batches of kBatch chunks with
//                                  insert_in_batches; chunk i of a list holds the
//                                  content "<list>/<i modulo kBatch>";
//   crash_writer <folder> mixed    inserts, deletes and replaces chunks of a few files at
//                                  random, as the incremental writers do.
#include <algorithm>
#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace {

constexpr int kBatch = 300;

// The chunks of batch `batch`: all of file "file<batch>", or, given `spread`, of one of a
// few files each at random.
std::vector<vexdig::EmbeddedChunk> batch_of(int batch, int count, std::mt19937* spread) {
  std::vector<vexdig::EmbeddedChunk> chunks(static_cast<std::size_t>(count));
  std::uniform_int_distribution<int> file(0, 40);
  for (int i = 0; i < count; ++i) {
    chunks[i].chunk.content = std::to_string(batch) + "/" + std::to_string(i % kBatch);
    chunks[i].chunk.path = "file" + std::to_string(spread ? file(*spread) : batch);
    chunks[i].chunk.hash = std::string(64, 'f');
    chunks[i].embedding.assign(16, static_cast<float>(i + 1));
  }
  return chunks;
}

// Up to `count` stored ids at random; with `whole_files`, all ids of `count` files.
std::vector<std::uint32_t> some_ids(const vexdig::vectordb::VectorStore& store, std::size_t count, bool whole_files,
                                    std::mt19937& random) {
  std::vector<std::pair<std::uint32_t, std::string>> stored;
  {
    const auto txn = store.begin_read();
    store.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string& path) { stored.emplace_back(id, path); });
  }
  std::shuffle(stored.begin(), stored.end(), random);
  std::vector<std::uint32_t> ids;
  if (!whole_files) {
    for (std::size_t i = 0; i < stored.size() && i < count; ++i) ids.push_back(stored[i].first);
    return ids;
  }
  std::set<std::string> files;
  for (std::size_t i = 0; i < stored.size() && files.size() < count; ++i) files.insert(stored[i].second);
  for (const auto& [id, path] : stored) {
    if (files.contains(path)) ids.push_back(id);
  }
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string_view(argv[2]) == "mixed")) return 2;
  vexdig::QUIET_MODE = true;
  auto store = vexdig::vectordb::VectorStore::open(argv[1], 16);
  if (argc == 2) {
    for (int list = 0;; ++list) (void)insert_in_batches(store, batch_of(list, 3 * kBatch, nullptr), kBatch);
  }
  std::mt19937 random(static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> size(1, 200);
  std::uniform_int_distribution<int> files(1, 4);
  for (int batch = 0;; ++batch) {
    switch (batch % 3) {
      case 0:
        (void)store.insert_chunks(batch_of(batch, size(random), &random));
        break;
      case 1:
        (void)store.delete_chunks(some_ids(store, static_cast<std::size_t>(size(random)), false, random));
        break;
      default:
        (void)store.update_chunks(some_ids(store, static_cast<std::size_t>(files(random)), true, random),
                                  batch_of(batch, size(random), &random));
    }
  }
}
