/*
 * Checks the service that turns code chunks into vectors, with a cache in front of the model.
 * Chunks are looked up by hash, the missing ones are sent on in progress batches of up to 32, and
 * the answer lists the hits first and the new ones after them. Most tests use a fake model whose
 * vectors reveal the text length and the call number, and compare the printed progress lines as
 * well. The last group loads a real model from a fixture folder to check loading, ranking and load
 * failures.
 */
#include "embed/embedding_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <regex>
#include <thread>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "embed/embedding_text.h"
#include "test_support/scoped_env.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace vexdig {
namespace {

using chunker::Chunk;
using test_support::ScopedEnv;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Content and hash are set independently, so a test can give two different contents the same hash,
// or keep a hash while other fields change.
Chunk chunk_with(std::string content, std::string hash) {
  Chunk chunk;
  chunk.content = std::move(content);
  chunk.hash = std::move(hash);
  chunk.path = "src/lib.rs";
  return chunk;
}

// The prefix goes into both content and hash. Calls with different prefixes share no cache
// entries.
std::vector<Chunk> numbered_chunks(std::size_t count, std::string_view prefix = "c") {
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name = std::string(prefix) + std::to_string(i);
    chunks.push_back(chunk_with(name, "hash-" + name));
  }
  return chunks;
}

std::vector<std::string> contents(const std::vector<EmbeddedChunk>& embedded) {
  std::vector<std::string> result;
  for (const EmbeddedChunk& item : embedded) result.push_back(item.chunk.content);
  return result;
}

// A stand-in model: the vector of a text is {its length, its model-call number}; every text
// sent to it is recorded. It fails the call numbered `fail_at` (1-based) when set, and
// counts tokens with `count_tokens` when given one.
class FakeModel {
 public:
  // The function inside the Embedder points back to this object, so the fake has to be declared
  // before the service and outlive it. fail_at is read at each call and can be changed later,
  // while count_tokens is handed over here and must be set beforehand.
  Embedder embedder() {
    return Embedder(
        [this](std::span<const std::string> texts) {
          // The call is counted before the failure check, so a failing call has a number too, but
          // its texts are not added to seen.
          const int call = ++calls;
          if (call == fail_at) throw std::runtime_error("model exploded");
          std::vector<std::vector<float>> vectors;
          for (const std::string& text : texts) {
            seen.push_back(text);
            vectors.push_back({static_cast<float>(text.size()), static_cast<float>(call)});
          }
          return vectors;
        },
        ModelType::AllMiniLML6V2Q, count_tokens);
  }
  std::vector<std::string> seen;
  int calls = 0;
  int fail_at = 0;
  // Left empty, it stands for a model that cannot count tokens.
  Embedder::TokenCounter count_tokens;
};

// The lines printed by `body`, with the timing line's numbers replaced by "T".
template <typename Body>
std::vector<std::string> printed_lines(Body&& body) {
  ::testing::internal::CaptureStdout();
  // If body throws, the capture is still running when the exception leaves. The caller then has to
  // end it, or the next capture would fail.
  body();
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  // The number of chunks is kept and only the time and the rate are replaced. The rate may read
  // "inf", as the measured time can be zero. Other lines do not match the pattern and stay
  // unchanged.
  static const std::regex timing(R"(^✅ Embedded (\d+) chunks in \d+\.\d\ds \((\d+\.\d|inf) chunks/sec\)$)");
  for (std::string& line : lines) line = std::regex_replace(line, timing, "✅ Embedded $1 chunks in Ts (T chunks/sec)");
  return lines;
}

TEST(EmbeddingServiceTest, EmptyListPrintsNothing) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  std::vector<EmbeddedChunk> result;
  EXPECT_TRUE(printed_lines([&] { result = service.embed_chunks({}); }).empty());
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(model.calls, 0);
}

TEST(EmbeddingServiceTest, SecondCallIsServedFromTheCache) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  std::vector<EmbeddedChunk> first;
  // Three lookups and no hit give 0.0%. The fake model must be reached once for all three chunks.
  EXPECT_THAT(printed_lines([&] { first = service.embed_chunks(numbered_chunks(3)); }),
              ElementsAre("🔍 Checking cache for 3 chunks...", "   ✅ Found 0 in cache, embedding 3 new chunks",
                          "📊 Embedding 3 chunks (batch size: 32)...", "   Batch 1/1: chunks 1-3",
                          "✅ Embedded 3 chunks in Ts (T chunks/sec)", "📊 Cache stats: 3 entries, 0.0% hit rate"));
  std::vector<EmbeddedChunk> second;
  // Three earlier misses and three hits now make 3 of 6, or 50.0%. With nothing left to embed, the
  // batch and timing lines are absent.
  EXPECT_THAT(printed_lines([&] { second = service.embed_chunks(numbered_chunks(3)); }),
              ElementsAre("🔍 Checking cache for 3 chunks...", "   ✅ Found 3 in cache, embedding 0 new chunks",
                          "📊 Cache stats: 3 entries, 50.0% hit rate"));
  EXPECT_EQ(model.calls, 1);
  ASSERT_EQ(second.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(second[i].chunk, first[i].chunk);
    EXPECT_EQ(second[i].embedding, first[i].embedding);
  }
  const CacheStats stats = service.cache_stats();
  EXPECT_EQ(stats.entries, 3u);
  EXPECT_EQ(stats.hits, 3u);
  EXPECT_EQ(stats.misses, 3u);
}

TEST(EmbeddingServiceTest, ProgressBatchesOfThirtyTwo) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  std::vector<EmbeddedChunk> result;
  // 33 is the smallest count that needs a second batch. The printed ranges count from 1 and
  // include both ends, so the last one reads 33-33.
  EXPECT_THAT(printed_lines([&] { result = service.embed_chunks(numbered_chunks(33)); }),
              ElementsAre("🔍 Checking cache for 33 chunks...", "   ✅ Found 0 in cache, embedding 33 new chunks",
                          "📊 Embedding 33 chunks (batch size: 32)...", "   Batch 1/2: chunks 1-32",
                          "   Batch 2/2: chunks 33-33", "✅ Embedded 33 chunks in Ts (T chunks/sec)",
                          "📊 Cache stats: 33 entries, 0.0% hit rate"));
  EXPECT_EQ(model.calls, 2);  // one model call per progress batch with the default group size
  ASSERT_EQ(result.size(), 33u);
  for (std::size_t i = 0; i < 33; ++i) {
    EXPECT_EQ(result[i].chunk.content, "c" + std::to_string(i));
    // The second element of a fake vector is its call number, which shows that index 32 came from
    // the second call. This needs a group size of at least 32, otherwise a batch would be split
    // further.
    EXPECT_EQ(result[i].embedding[1], i < 32 ? 1.0f : 2.0f);
  }
}

TEST(EmbeddingServiceTest, HitsComeFirstThenNewChunksEachInInputOrder) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  (void)printed_lines([&] { (void)service.embed_chunks({chunk_with("A", "a"), chunk_with("C", "c")}); });
  std::vector<EmbeddedChunk> result;
  (void)printed_lines([&] {
    // The priming call above stored the hashes a and c. The last chunk here has new content but
    // the hash a, so it counts as a hit.
    result = service.embed_chunks(
        {chunk_with("A", "a"), chunk_with("B", "b"), chunk_with("C", "c"), chunk_with("D", "d"), chunk_with("E", "a")});
  });
  // Hits A, C and E come first, then the new B and D. E keeps its own content, because the chunk
  // is returned as given and only the vector is taken from the cache.
  EXPECT_THAT(contents(result), ElementsAre("A", "C", "E", "B", "D"));
  // The model gets the built embedding text, with its heading, and not the bare content. E does
  // not appear, as it was a hit.
  EXPECT_THAT(model.seen, ElementsAre("Code:\nA", "Code:\nC", "Code:\nB", "Code:\nD"));
}

// With token counts, the misses reach the model shortest first (equal counts in input
// order) and come back in input order with their own vectors; the printed lines do not
// change. Without counts, or when counting fails, they go in input order.
TEST(EmbeddingServiceTest, MissesReachTheModelInOrderOfTheirTokenCounts) {
  std::vector<Chunk> chunks;
  // 40 chunks need two batches, so the test also shows that the order is formed over the whole
  // list and not within each batch.
  for (std::size_t i = 0; i < 40; ++i) {
    // (i * 7) % 12 + 1 runs through the lengths 1, 8, 3, 10 and so on, so the input is far from
    // sorted and lengths repeat. The number after "#" makes each text unique, which makes the
    // order of equal lengths visible.
    chunks.push_back(chunk_with(std::string((i * 7) % 12 + 1, 'x') + "#" + std::to_string(i), "h" + std::to_string(i)));
  }
  std::vector<std::string> input_order;
  for (const Chunk& chunk : chunks) input_order.push_back(build_embedding_text(chunk));
  // Counting by text length, ties (same length) kept in input order.
  std::vector<std::string> by_length = input_order;
  // The sort must be stable to match the rule for ties. With std::sort, texts of equal length
  // could come out in another order than the service uses.
  std::stable_sort(by_length.begin(), by_length.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  const auto count_lengths = [](std::span<const std::string> texts) {
    std::vector<std::size_t> counts;
    for (const std::string& text : texts) counts.push_back(text.size());
    return counts;
  };
  // A counter that throws must not fail the call. The order is an optimisation, so the service
  // falls back to input order.
  const auto fail = [](std::span<const std::string>) -> std::vector<std::size_t> {
    throw std::runtime_error("cannot encode");
  };
  const struct {
    const char* name;
    Embedder::TokenCounter counter;
    // This is a reference to one of the two lists above, which both live until the end of the
    // test.
    const std::vector<std::string>& seen;
  } cases[] = {{"by length", count_lengths, by_length},
               {"no counter", nullptr, input_order},
               {"counting fails", fail, input_order}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModel model;
    model.count_tokens = c.counter;
    EmbeddingService service(model.embedder());
    std::vector<EmbeddedChunk> result;
    EXPECT_THAT(printed_lines([&] { result = service.embed_chunks(chunks); }),
                ElementsAre("🔍 Checking cache for 40 chunks...", "   ✅ Found 0 in cache, embedding 40 new chunks",
                            "📊 Embedding 40 chunks (batch size: 32)...", "   Batch 1/2: chunks 1-32",
                            "   Batch 2/2: chunks 33-40", "✅ Embedded 40 chunks in Ts (T chunks/sec)",
                            "📊 Cache stats: 40 entries, 0.0% hit rate"));
    EXPECT_EQ(model.seen, c.seen);
    ASSERT_EQ(result.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(result[i].chunk, chunks[i]);
      // The first element of a fake vector is the length of the text it was made from. Comparing
      // it at the input position shows that the vectors were put back after sorting.
      EXPECT_EQ(result[i].embedding[0], static_cast<float>(input_order[i].size()));
    }
  }
}

TEST(EmbeddingServiceTest, ModelSeesTheEmbeddingText) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  Chunk chunk = chunk_with("fn add() {}", "h");
  chunk.context = {"File: src/lib.rs", "Function: add"};
  chunk.signature = "fn add()";
  (void)printed_lines([&] { (void)service.embed_chunks({chunk}); });
  // The expected text is built with the same function the service uses, so this checks that
  // context and signature are passed on, whatever the exact format is.
  EXPECT_THAT(model.seen, ElementsAre(build_embedding_text(chunk)));
}

TEST(EmbeddingServiceTest, SameHashTwiceInOneCallIsEmbeddedTwiceAndCachedOnce) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  std::vector<EmbeddedChunk> result;
  (void)printed_lines([&] { result = service.embed_chunks({chunk_with("x", "same"), chunk_with("yy", "same")}); });
  // Both lookups happen before anything is stored, so the second chunk cannot profit from the
  // first. Both results are then stored under one hash, which leaves a single entry.
  EXPECT_EQ(model.seen.size(), 2u);
  EXPECT_THAT(contents(result), ElementsAre("x", "yy"));
  EXPECT_EQ(service.cache_stats().entries, 1u);
}

TEST(EmbeddingServiceTest, CachedVectorServesAChunkWithOtherLabels) {
  FakeModel model;
  EmbeddingService service(model.embedder());
  std::vector<EmbeddedChunk> first;
  (void)printed_lines([&] { first = service.embed_chunks({chunk_with("body", "h")}); });
  // The hash stays "h" while context, signature and docstring change. The embedding text would now
  // be different, but the hash alone decides whether the stored vector is used.
  Chunk relabelled = chunk_with("body", "h");
  relabelled.context = {"File: moved.rs"};
  relabelled.signature = "fn moved()";
  relabelled.docstring = "/// Now documented.";
  std::vector<EmbeddedChunk> second;
  (void)printed_lines([&] { second = service.embed_chunks({relabelled}); });
  EXPECT_EQ(model.calls, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].chunk, relabelled);  // the chunk as given, with the cached vector
  EXPECT_EQ(second[0].embedding, first[0].embedding);
}

TEST(EmbeddingServiceTest, ModelFailureCachesAndReturnsNothing) {
  FakeModel model;
  // 40 chunks make batches of 32 and 8, so the failure comes after one batch has already
  // succeeded.
  model.fail_at = 2;
  EmbeddingService service(model.embedder());
  try {
    (void)printed_lines([&] { (void)service.embed_chunks(numbered_chunks(40)); });
    FAIL() << "no error";
  } catch (const Error& e) {
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.message(), "Failed to generate embeddings: model exploded");
  }
  CacheStats stats = service.cache_stats();
  EXPECT_EQ(stats.entries, 0u);  // not even the first, successful batch
  // Misses are counted at lookup, before the model runs, so they remain although the call failed.
  EXPECT_EQ(stats.misses, 40u);

  // Call numbers start at 1, so 0 matches none of them and the model works again.
  model.fail_at = 0;
  std::vector<EmbeddedChunk> result;
  (void)printed_lines([&] { result = service.embed_chunks(numbered_chunks(40)); });
  // All 40 chunks are embedded once more, because the first attempt stored nothing. That adds 40
  // misses to the earlier 40.
  EXPECT_EQ(result.size(), 40u);
  stats = service.cache_stats();
  EXPECT_EQ(stats.entries, 40u);
  EXPECT_EQ(stats.misses, 80u);
}

TEST(EmbeddingServiceTest, QueryIsEmbeddedUnchanged) {
  FakeModel model;
  const EmbeddingService service(model.embedder());
  // The text has 17 characters including the four outer spaces, so it was neither trimmed nor
  // given the heading used for chunks. The 1 is the call number.
  EXPECT_THAT(service.embed_query("  how to parse?  "), ElementsAre(17.0f, 1.0f));
  EXPECT_THAT(model.seen, ElementsAre("  how to parse?  "));
  // A query passes the cache by: its vector is not stored there.
  EXPECT_EQ(service.cache_stats().entries, 0u);
  // The dimension comes from the model type. The fake vectors have just two elements and do not
  // influence it.
  EXPECT_EQ(service.dimensions(), 384u);
}

TEST(EmbeddingServiceTest, EmptyQueryResultIsAnError) {
  const EmbeddingService service(Embedder(
      [](std::span<const std::string>) { return std::vector<std::vector<float>>{}; }, ModelType::BGEBaseENV15));
  // One text was sent and no vector came back, so there is nothing to return as the query's
  // vector.
  EXPECT_THROW((void)service.embed_query("q"), Error);
  EXPECT_EQ(service.dimensions(), 768u);
}

TEST(EmbeddingServiceTest, ModelNeverRunsTwiceAtOnce) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  EmbeddingService service(Embedder(
      [&](std::span<const std::string> texts) {
        // fetch_add returns the previous value. Anything but 0 means that another thread is inside
        // the model function at this moment.
        if (running.fetch_add(1) != 0) overlapped = true;
        // Stretches each run, so that a missing lock would very likely show as an overlap instead
        // of going unnoticed.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        running.fetch_sub(1);
        return std::vector<std::vector<float>>(texts.size(), std::vector<float>{1.0f});
      },
      ModelType::AllMiniLML6V2Q));
  ::testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The service is
    // shared by reference, which is fine because all threads are joined before it goes away.
    threads.emplace_back([&service, t] {
      for (int round = 0; round < 3; ++round) {
        (void)service.embed_chunks(numbered_chunks(70, "t" + std::to_string(t) + "r" + std::to_string(round) + "-"));
        (void)service.embed_query("query");
      }
    });
  }
  // Joining comes before the captured output, the flag and the statistics are read, so no thread
  // is still printing or counting.
  for (std::thread& thread : threads) thread.join();
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(overlapped);
  const CacheStats stats = service.cache_stats();
  // Thread and round are part of each hash, so no two calls share a chunk: 4 * 3 * 70 = 840
  // entries, each missed once. The queries add nothing to either number.
  EXPECT_EQ(stats.entries, 4u * 3u * 70u);
  EXPECT_EQ(stats.misses, 4u * 3u * 70u);
}

// The fixture model cache holds the default model; the hub points nowhere, so a cache miss
// fails instead of reaching the network.
class FixtureModelTest : public ::testing::Test {
 protected:
  ScopedEnv cache{"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE};
  // Removed for the test, so that a setting of the machine cannot lead to another model folder.
  ScopedEnv no_home{"HF_HOME", std::nullopt};
  ScopedEnv offline{"HF_ENDPOINT", "http://127.0.0.1:1"};
  // Left unset, so the model's own group size applies whatever the surrounding environment says.
  ScopedEnv batch{"VEXDIG_BATCH_SIZE", std::nullopt};
};

TEST_F(FixtureModelTest, LoadsEmbedsAndRanks) {
  // The optional lets the service be created inside the capturing lambda and still be used after
  // it.
  std::optional<EmbeddingService> service;
  EXPECT_THAT(printed_lines([&] { service.emplace(EmbeddingService::create(ModelType::AllMiniLML6V2Q)); }),
              ElementsAre("📦 Loading embedding model: sentence-transformers/all-MiniLM-L6-v2 (quantized)",
                          "   Dimensions: 384", "✅ Model loaded successfully!"));
  EXPECT_EQ(service->dimensions(), 384u);

  // The first chunk shares its subject and several words with the query below. The other two are
  // unrelated, so the ranking has one clear winner.
  std::vector<Chunk> chunks = {
      chunk_with("fn parse_config(path: &str) -> Config { read the config file and parse json }", "1"),
      chunk_with("struct HttpServer { port: u16 } fn listen(&self) { bind socket port }", "2"),
      chunk_with("def compute_distance(a, b): return vector norm of the difference", "3"),
  };
  std::vector<EmbeddedChunk> embedded;
  (void)printed_lines([&] { embedded = service->embed_chunks(chunks); });
  ASSERT_EQ(embedded.size(), 3u);
  const std::vector<float> query = service->embed_query("parse the config file");
  ASSERT_EQ(query.size(), 384u);
  std::vector<float> similarity;
  for (const EmbeddedChunk& item : embedded) {
    ASSERT_EQ(item.embedding.size(), 384u);
    // norm is the squared length of the chunk vector. As it is checked to be 1, the dot product
    // ranks like the cosine similarity: the length of the query vector scales all three values
    // alike.
    float dot = 0, norm = 0;
    for (std::size_t i = 0; i < 384; ++i) {
      dot += item.embedding[i] * query[i];
      norm += item.embedding[i] * item.embedding[i];
    }
    EXPECT_NEAR(norm, 1.0f, 1e-5f);
    similarity.push_back(dot);
  }
  EXPECT_GT(similarity[0], similarity[1]);
  EXPECT_GT(similarity[0], similarity[2]);

  // The service's vectors are the model's vectors of the embedding text.
  const std::vector<std::vector<float>> direct =
      Embedder::load(ModelType::AllMiniLML6V2Q).embed_batch(std::vector<std::string>{build_embedding_text(chunks[1])});
  // Here the text went through the model alone, before it was one of three in a group. Small
  // rounding differences are possible, hence the tolerance.
  for (std::size_t i = 0; i < 384; ++i) EXPECT_NEAR(direct[0][i], embedded[1].embedding[i], 1e-6f);
}

TEST_F(FixtureModelTest, QuietLoadPrintsNothing) {
  // The switch is global to the process. It is set back before the check, so the result of this
  // test does not silence the ones that follow.
  QUIET_MODE = true;
  std::vector<std::string> lines = printed_lines([] { (void)EmbeddingService::create(ModelType::AllMiniLML6V2Q); });
  QUIET_MODE = false;
  EXPECT_TRUE(lines.empty());
}

TEST_F(FixtureModelTest, LoadFailureStopsAfterTheFirstTwoLines) {
  const test_support::TempDir empty_cache;
  // Replaces the fixture's folder with an empty one for this test. The model then has to be
  // fetched, and the address set by the fixture makes that fail.
  const ScopedEnv elsewhere("CORVANE_CACHE_DIR", empty_cache.path().string());
  ::testing::internal::CaptureStdout();
  // The output is captured directly and not through printed_lines, because it is needed after the
  // exception has been caught.
  try {
    (void)EmbeddingService::create(ModelType::BGESmallENV15);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.message(), ::testing::StartsWith("Failed to initialize embedding model: "));
  }
  // Name and dimensions are printed before loading begins. The success line must be missing, as
  // the load did not finish.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "📦 Loading embedding model: BAAI/bge-small-en-v1.5\n   Dimensions: 384\n");
}

}  // namespace
}  // namespace vexdig
