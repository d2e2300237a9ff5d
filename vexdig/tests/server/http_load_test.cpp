// The HTTP API under concurrent load while the watcher's batches rewrite the store, in one
// process so that a ThreadSanitizer build sees every thread (scripts/sanitize.sh).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/quiet_mode.h"
#include "server/http_api.h"
#include "test_support/temp_dir.h"
#include "watch/watch_loop.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDimensions = 384;
constexpr int kClients = 8;
constexpr int kRequestsPerClient = 200;
constexpr int kFiles = 20;
constexpr std::string_view kNotBuilt = "Index not built. Call build_index() after inserting chunks.";

// Unit vectors from the bytes of each text.
Embedder byte_embedder() {
  return Embedder(
      [](std::span<const std::string> texts) {
        std::vector<std::vector<float>> vectors;
        for (const std::string& text : texts) {
          std::vector<float> vector(kDimensions, 0.0F);
          for (std::size_t i = 0; i < text.size(); ++i) vector[i % kDimensions] += static_cast<unsigned char>(text[i]);
          vectors.push_back(std::move(vector));
        }
        return vectors;
      },
      ModelType::AllMiniLML6V2Q);
}

std::string source(int file, int round) {
  std::string text;
  for (int f = 0; f < 5; ++f) {
    text += "pub fn handler_" + std::to_string(file) + "_" + std::to_string(f) + "_" + std::to_string(round) +
            "(request: &str) -> usize {\n    request.len() + " + std::to_string(round) + "\n}\n\n";
  }
  return text;
}

TEST(HttpLoadTest, EveryRequestIsAnsweredWhileBatchesRewriteTheStore) {
  QUIET_MODE.store(true);
  test_support::TempDir project;
  const fs::path db_path = project.path() / ".vexdig.db";
  auto state = std::make_shared<ServerState>(project.path(), db_path, vectordb::VectorStore::open(db_path, kDimensions),
                                             EmbeddingService(byte_embedder()),
                                             FileMetaStore("minilm-l6-q", kDimensions));
  ::testing::internal::CaptureStdout();  // the batches' progress lines
  ChangeBatch first;
  for (int file = 0; file < kFiles; ++file) {
    const fs::path path = project.write("src/f" + std::to_string(file) + ".rs", source(file, 0));
    first.paths.push_back(path);
  }
  apply_batch(*state, first);

  HttpServer server;
  server.bind(0);
  const std::uint16_t port = server.port();
  std::thread serving([&] { server.serve(state); });

  std::atomic<bool> clients_done{false};
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    for (int round = 1; !clients_done; ++round) {
      ChangeBatch batch;
      batch.paths.push_back(project.write("src/f" + std::to_string(round % kFiles) + ".rs", source(round % kFiles, round)));
      if (round % 7 == 0) {
        const fs::path gone = project.path() / "src" / ("f" + std::to_string((round + 3) % kFiles) + ".rs");
        fs::remove(gone);
        batch.paths.push_back(gone);
      }
      apply_batch(*state, batch);
      ++rounds;
    }
  });

  std::mutex failures_mutex;
  std::map<std::string, int> failures;  // what went wrong -> how often
  std::atomic<int> searches_answered{0};
  std::vector<std::thread> clients;
  for (int client_number = 0; client_number < kClients; ++client_number) {
    clients.emplace_back([&, client_number] {
      httplib::Client client("127.0.0.1", port);
      client.set_default_headers({{"Host", "127.0.0.1:" + std::to_string(port)}});
      client.set_read_timeout(60);
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const int kind = (client_number + i) % 4;
        httplib::Result res = kind == 0   ? client.Get("/health")
                              : kind == 1 ? client.Get("/status")
                                          : client.Post("/search", R"({"query":"handler request","limit":10})",
                                                        "application/json");
        std::string failure;
        if (!res) {
          failure = "no answer: " + httplib::to_string(res.error());
        } else if (res->status == 200) {
          if (kind >= 2) ++searches_answered;
        } else if (!(kind >= 2 && res->status == 500 && res->body == kNotBuilt)) {
          failure = std::to_string(res->status) + " " + res->body;
        }
        if (!failure.empty()) {
          const std::lock_guard lock(failures_mutex);
          ++failures[failure];
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  clients_done = true;
  writer.join();
  server.stop();
  serving.join();
  (void)::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(failures.empty()) << failures.begin()->first << " (" << failures.begin()->second << " times)";
  EXPECT_GT(rounds.load(), 0);
  EXPECT_GT(searches_answered.load(), 0);
  // The store and the records still agree.
  std::map<std::string, std::size_t> stored;
  {
    const auto store = state->store.read();
    EXPECT_TRUE(store->index_built());
    const auto txn = store->begin_read();
    store->for_each_chunk(txn, [&](std::uint32_t, const vectordb::ChunkMetadata& record) { ++stored[record.path]; });
  }
  std::map<std::string, std::size_t> recorded;
  for (const auto& [path, meta] : state->file_meta.read()->files) {
    if (!meta.chunk_ids.empty()) recorded[path] = meta.chunk_ids.size();
  }
  EXPECT_EQ(stored, recorded);
}

}  // namespace
}  // namespace vexdig
