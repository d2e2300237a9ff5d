// The HTTP API under concurrent load while the watcher's batches rewrite the store, in one
// process so that a ThreadSanitizer build sees every thread (scripts/sanitize.sh).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <map>
#include <mutex>
#include <set>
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
// The one error a search may answer with during a batch; the client loop compares the body with
// this text exactly.
constexpr std::string_view kNotBuilt = "Index not built. Call build_index() after inserting chunks.";

// Unit vectors from the bytes of each text.
Embedder byte_embedder() {
  return Embedder(
      [](std::span<const std::string> texts) {
        std::vector<std::vector<float>> vectors;
        for (const std::string& text : texts) {
          std::vector<float> vector(kDimensions, 0.0F);
          // Bytes past the last component wrap around, so byte 384 is added to component 0 again.
          // The result depends on the text alone, which keeps runs repeatable.
          for (std::size_t i = 0; i < text.size(); ++i) vector[i % kDimensions] += static_cast<unsigned char>(text[i]);
          vectors.push_back(std::move(vector));
        }
        return vectors;
      },
      ModelType::AllMiniLML6V2Q);
}

// The round is part of both the function names and the bodies, so the same file written in another
// round has different text: source(3, 2) starts with handler_3_0_2.
std::string source(int file, int round) {
  std::string text;
  for (int f = 0; f < 5; ++f) {
    text += "pub fn handler_" + std::to_string(file) + "_" + std::to_string(f) + "_" + std::to_string(round) +
            "(request: &str) -> usize {\n    request.len() + " + std::to_string(round) + "\n}\n\n";
  }
  return text;
}

// A server state over `project` whose store holds kFiles files of round 0.
std::shared_ptr<ServerState> indexed_state(test_support::TempDir& project) {
  const fs::path db_path = project.path() / ".vexdig.db";
  auto state =
      std::make_shared<ServerState>(project.path(), db_path, vectordb::VectorStore::open(db_path, kDimensions),
                                    EmbeddingService(byte_embedder()), FileMetaStore("minilm-l6-q", kDimensions));
  ChangeBatch first;
  for (int file = 0; file < kFiles; ++file) {
    const fs::path path = project.write("src/f" + std::to_string(file) + ".rs", source(file, 0));
    first.paths.push_back(path);
  }
  // The first index goes through the same batch code as later changes, so the store and the file
  // records are filled together.
  apply_batch(*state, first);
  return state;
}

// The bodies of /health and /status for the store's statistics, as the handlers wrote them
// when they read the statistics under the store's lock.
std::pair<std::string, std::string> expected_bodies(const vectordb::StoreStats& stats) {
  // Doubled braces are the format library's way to write a literal brace. The pair holds the
  // health body first and the status body second, the same order as answered_bodies.
  return {fmt::format(R"({{"status":"ready","indexed_files":{},"indexed_chunks":{},"model":"minilm-l6-q"}})",
                      stats.total_files, stats.total_chunks),
          fmt::format(R"({{"files":{},"chunks":{},"indexed":{},"model":"minilm-l6-q","dimensions":384}})",
                      stats.total_files, stats.total_chunks, stats.indexed)};
}

std::pair<std::string, std::string> answered_bodies(const ServerState& state) {
  // These are two separate calls, so the pair describes one state only if no commit falls between
  // them. Callers ask while no batch is running or while the committing thread waits for the
  // answer.
  return {health_handler(state).body, status_handler(state).body};
}

TEST(HttpLoadTest, HealthAndStatusAnswerTheLastCommitWhileABatchHoldsTheStore) {
  QUIET_MODE.store(true);
  test_support::TempDir project;
  ::testing::internal::CaptureStdout();  // the batches' progress lines
  const std::shared_ptr<ServerState> state = indexed_state(project);
  // The read guard is a temporary that is gone at the end of this statement; kept any longer, it
  // would block the write lock taken below.
  const auto at_rest = expected_bodies(state->store.read()->stats());
  EXPECT_EQ(answered_bodies(*state), at_rest);

  // Declared before the locks, so that a handler still waiting is joined after they go.
  std::future<std::pair<std::string, std::string>> before_commit;
  std::future<std::pair<std::string, std::string>> after_commit;
  std::pair<std::string, std::string> committed;
  bool answered_before = false;
  bool answered_after = false;
  {
    // Both locks held, as a batch holds them for its transaction.
    auto store = state->store.write();
    auto file_meta = state->file_meta.write();
    // The async policy forces a thread of its own. With the default policy the call could be
    // deferred, and wait_for would then report that instead of running the handlers.
    const auto answer = [&] { return std::async(std::launch::async, [&] { return answered_bodies(*state); }); };
    before_commit = answer();
    // The time limit turns a handler stuck on the locks into a failed test instead of a hang: the
    // wait ends, the scope closes, the locks go and the handler can finish.
    answered_before = before_commit.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    // One file's chunks go in a commit made while the locks are still held.
    const std::vector<std::uint32_t> gone = file_meta->files.begin()->second.chunk_ids;
    // Without chunks to remove, the commit would leave the counts as they were and the two answers
    // could not be told apart.
    ASSERT_FALSE(gone.empty());
    (void)store->update_chunks(gone, {});
    // The statistics come through the write guard already held; asking for a read lock here would
    // make this thread wait for itself.
    committed = expected_bodies(store->stats());
    after_commit = answer();
    answered_after = after_commit.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  }
  (void)::testing::internal::GetCapturedStdout();
  // Checked only after the locks are released and the captured output is taken back, so a failure
  // leaves neither behind.
  ASSERT_TRUE(answered_before) << "a handler waited for the batch's locks";
  ASSERT_TRUE(answered_after) << "a handler waited for the batch's locks";
  EXPECT_EQ(before_commit.get(), at_rest);
  // Proves that the commit changed the bodies; otherwise the next check would also pass for a
  // stale answer.
  EXPECT_NE(committed, at_rest);
  EXPECT_EQ(after_commit.get(), committed);
}

TEST(HttpLoadTest, BatchesCompleteWhileHealthAndStatusAreHammered) {
  constexpr int kHammers = 4;
  // Per thread: far longer than the batches take, however loaded the machine.
  constexpr auto kMaxHammering = std::chrono::minutes(5);
  constexpr int kRounds = 6;
  QUIET_MODE.store(true);
  test_support::TempDir project;
  ::testing::internal::CaptureStdout();
  const std::shared_ptr<ServerState> state = indexed_state(project);
  // The state before the first round is a valid answer too, since the threads start asking before
  // any batch runs.
  std::set<std::pair<std::string, std::string>> committed = {answered_bodies(*state)};

  std::atomic<bool> batches_done{false};
  // Each thread counts down after its first answer, so the batches start only when all four are
  // already asking.
  std::latch hammering(kHammers);
  // Each thread fills the set at its own index, so no lock is needed; the sets are read after the
  // threads are joined.
  std::vector<std::set<std::string>> seen(kHammers);
  std::vector<char> outlasted(kHammers, 0);  // one byte each: the threads write their own
  std::vector<std::thread> hammers;
  for (int h = 0; h < kHammers; ++h) {
    hammers.emplace_back([&, h] {
      const auto deadline = std::chrono::steady_clock::now() + kMaxHammering;
      for (long call = 0; !batches_done; ++call) {
        seen[h].insert(call % 2 == 0 ? health_handler(*state).body : status_handler(*state).body);
        if (call == 0) hammering.count_down();
        // Keeps the test from running forever if steady reading starves the batches: the thread
        // gives up and records it, which lets the batches finish and the test fail with a message.
        if (std::chrono::steady_clock::now() > deadline) {
          outlasted[h] = 1;
          break;
        }
      }
    });
  }
  hammering.wait();
  for (int round = 1; round <= kRounds; ++round) {
    // Every round rewrites one file and removes another, so that each commit has counts of its own.
    ChangeBatch batch;
    batch.paths.push_back(project.write("src/f" + std::to_string(round) + ".rs", source(round, round)));
    // Round 1 rewrites f1 and removes f19, round 6 rewrites f6 and removes f14, so no file is both
    // rewritten and removed.
    const fs::path gone = project.path() / "src" / ("f" + std::to_string(kFiles - round) + ".rs");
    fs::remove(gone);
    batch.paths.push_back(gone);
    apply_batch(*state, batch);
    // Taken on the thread that applies the batches, so both bodies belong to the commit just made.
    committed.insert(answered_bodies(*state));
  }
  batches_done = true;
  for (std::thread& hammer : hammers) hammer.join();
  (void)::testing::internal::GetCapturedStdout();

  // A set drops duplicates, so seven entries show that each of the six rounds gave counts
  // different from all the others and from the start.
  EXPECT_EQ(committed.size(), kRounds + 1);
  std::set<std::string> committed_bodies;
  for (const auto& [health, status] : committed) {
    committed_bodies.insert(health);
    committed_bodies.insert(status);
  }
  for (int h = 0; h < kHammers; ++h) {
    EXPECT_EQ(outlasted[h], 0) << "the batches did not finish while thread " << h << " asked";
    // A body outside this set would be a half-applied state, for example the counts between a
    // removal and the insert that follows it.
    for (const std::string& body : seen[h]) EXPECT_TRUE(committed_bodies.contains(body)) << body;
  }
}

TEST(HttpLoadTest, EveryRequestIsAnsweredWhileBatchesRewriteTheStore) {
  QUIET_MODE.store(true);
  test_support::TempDir project;
  ::testing::internal::CaptureStdout();  // the batches' progress lines
  const std::shared_ptr<ServerState> state = indexed_state(project);

  HttpServer server;
  server.bind(0);
  // Port 0 lets the system choose, so the number can be read only after binding, and must be read
  // before the clients start.
  const std::uint16_t port = server.port();
  std::thread serving([&] { server.serve(state); });

  std::atomic<bool> clients_done{false};
  std::atomic<int> rounds{0};
  std::thread writer([&] {
    for (int round = 1; !clients_done; ++round) {
      ChangeBatch batch;
      batch.paths.push_back(project.write("src/f" + std::to_string(round % kFiles) + ".rs", source(round % kFiles, round)));
      if (round % 7 == 0) {
        // Round 7 removes f10 and round 10 writes it again: a removed file always returns three
        // rounds later, so the project does not run empty however long the clients take.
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
        // Kinds 2 and 3 are both searches, so half of the 1600 requests search. Adding the client
        // number makes the clients ask for different things at the same moment.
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
  // Batches go on until the last client has its answer. The writer is joined before the server
  // stops, so nothing changes the store during the comparison below.
  clients_done = true;
  writer.join();
  server.stop();
  serving.join();
  (void)::testing::internal::GetCapturedStdout();

  // The message is evaluated only when the check fails, so begin() is not read on an empty map.
  EXPECT_TRUE(failures.empty()) << failures.begin()->first << " (" << failures.begin()->second << " times)";
  EXPECT_GT(rounds.load(), 0);
  // Since unbuilt answers are tolerated, this makes sure that some searches did return results.
  EXPECT_GT(searches_answered.load(), 0);
  // The store and the records still agree.
  std::map<std::string, std::size_t> stored;
  {
    const auto store = state->store.read();
    EXPECT_TRUE(store->index_built());
    const auto txn = store->begin_read();
    // Counts the stored chunks per path, to be matched with the number of chunk ids in each file's
    // record.
    store->for_each_chunk(txn, [&](std::uint32_t, const vectordb::ChunkMetadata& record) { ++stored[record.path]; });
  }
  std::map<std::string, std::size_t> recorded;
  for (const auto& [path, meta] : state->file_meta.read()->files) {
    // A file recorded without chunks has nothing in the store, so listing it would make the maps
    // differ without reason.
    if (!meta.chunk_ids.empty()) recorded[path] = meta.chunk_ids.size();
  }
  EXPECT_EQ(stored, recorded);
}

}  // namespace
}  // namespace vexdig
