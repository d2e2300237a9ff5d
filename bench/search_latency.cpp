// Times one search with the store and the model already loaded, as a server would answer
// it: query embedding, vector search, fusion, assembly and the JSON text. Driven by
// search_vs_rg.sh, which compares it with `rg -n` over the same project and hybrid retrieval
// with the vector half alone.
//
//   search_latency <store folder> <query> <runs> [--vector-only]  ->  "p50_us <n>\np99_us <n>"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/quiet_mode.h"
#include "embed/embedding_service.h"
#include "search/retrieval.h"
#include "search/search_output.h"
#include "vectordb/vector_store.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "--vector-only")) {
    std::fprintf(stderr, "usage: search_latency <store folder> <query> <runs> [--vector-only]\n");
    return 2;
  }
  const std::filesystem::path store_dir = argv[1];
  vexdig::SearchOptions options;
  options.query = argv[2];
  options.json = true;
  options.vector_only = argc == 5;
  const int runs = std::max(1, std::atoi(argv[3]));
  vexdig::QUIET_MODE = true;

  const auto store = vexdig::vectordb::VectorStore::open(store_dir, 384);
  const auto embedder = vexdig::EmbeddingService::create(vexdig::ModelType::default_model());
  std::vector<double> micros;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> query = embedder.embed_query(options.query);
    const auto results = vexdig::search::retrieve(store, store_dir, query, options);
    const std::string text = vexdig::search::write_search_json(
        {.query = options.query, .results = vexdig::search::to_search_hits(results), .timing = std::nullopt});
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    bytes += text.size();
  }
  std::sort(micros.begin(), micros.end());
  auto rank = [&](double p) {
    return micros[std::min(micros.size() - 1, static_cast<std::size_t>(p * micros.size()))];
  };
  std::printf("p50_us %.0f\np99_us %.0f\nbytes %zu\n", rank(0.50), rank(0.99), bytes / micros.size());
  return 0;
}
