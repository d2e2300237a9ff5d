// The hub client against a fixture hub on 127.0.0.1.
#include "corvane/hub_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "corvane/error.h"
#include "support/fixture_hub.h"
#include "test_support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane_test::FixtureHub;
using test_support::read_file;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// In the cache this id becomes the folder models--acme--tiny-model, with the slash written as two
// hyphens; the tests spell that folder out.
constexpr const char* kRepo = "acme/tiny-model";

// Holds one folder that the fixture hub serves and one that the client fills. GoogleTest makes a
// new fixture object for each test, so nothing cached by one test is seen by another. Tests write
// files under hub_root, start a FixtureHub on it and fetch through repo(), then look at the cache
// folder and at the requests the hub noted.
class HubClientTest : public ::testing::Test {
 protected:
  // Builds a new client on the same cache at each call. A test can therefore fetch from a live
  // endpoint first and then ask again with a dead one, to see what the cache alone answers.
  // Progress is on, which the standard error test relies on.
  HubRepo repo(const std::string& endpoint) const {
    return HubClient::build({.cache_dir = cache.path(), .endpoint = endpoint, .progress = true}).model(kRepo);
  }
  // Files in the cache's blob folder, temporary ones included.
  std::vector<std::string> blob_names() const {
    std::vector<std::string> names;
    const fs::path blobs = cache.path() / "models--acme--tiny-model" / "blobs";
    if (!fs::exists(blobs)) return names;
    for (const auto& entry : fs::directory_iterator(blobs)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir hub_root;
  TempDir cache;
};

TEST_F(HubClientTest, DownloadsIntoTheHubCacheLayout) {
  hub_root.write("acme/tiny-model/config.json", "{\"a\": 1}");
  // Longer than the large file limit, so that this file takes the redirected route while
  // config.json is served directly.
  const std::string big = corvane_test::random_bytes(FixtureHub::large_file_size + 123, 7);
  hub_root.write("acme/tiny-model/onnx/model.onnx", big);
  FixtureHub hub(hub_root.path());
  const HubRepo handle = repo(hub.endpoint());

  const fs::path config = handle.get("config.json");
  const fs::path graph = handle.get("onnx/model.onnx");

  const fs::path folder = cache.path() / "models--acme--tiny-model";
  const fs::path snapshot = folder / "snapshots" / FixtureHub::default_commit;
  EXPECT_EQ(config, snapshot / "config.json");
  EXPECT_EQ(graph, snapshot / "onnx" / "model.onnx");
  EXPECT_EQ(read_file(config), "{\"a\": 1}");
  EXPECT_EQ(read_file(graph), big);
  // The ref file maps the branch name to the commit, and the commit names the snapshot folder in
  // which the returned paths lie.
  EXPECT_EQ(read_file(folder / "refs" / "main"), FixtureHub::default_commit);
  // Snapshot entries are relative links to content-named blobs; a large file is named by
  // the SHA-256 the hub announced before the redirect, not by the redirect target's ETag.
  ASSERT_TRUE(fs::is_symlink(graph));
  // The number of upward steps follows the depth of the file: onnx/model.onnx lies one folder
  // deeper than config.json and needs three to reach the model folder instead of two.
  EXPECT_EQ(fs::read_symlink(graph), fs::path("../../../blobs") / corvane_test::sha256_hex(big));
  EXPECT_EQ(fs::read_symlink(config).parent_path(), fs::path("../../blobs"));
  // One blob per file; blob_names() also counts temporary files, so this shows that none stayed
  // behind.
  EXPECT_EQ(blob_names().size(), 2u);
  EXPECT_EQ(hub.requests(),
            (std::vector<std::string>{"acme/tiny-model/config.json", "acme/tiny-model/onnx/model.onnx"}));
}

TEST_F(HubClientTest, CachedFilesNeedNoNetwork) {
  hub_root.write("acme/tiny-model/tokenizer.json", "{}");
  fs::path first;
  {
    // The inner scope ends the hub before the second lookup. That lookup uses a new client with
    // another endpoint and must still give the same path, so the place of a file in the cache does
    // not depend on the endpoint.
    FixtureHub hub(hub_root.path());
    first = repo(hub.endpoint()).get("tokenizer.json");
  }
  // The server is gone; nothing listens on port 1 either.
  const fs::path again = repo("http://127.0.0.1:1").get("tokenizer.json");
  EXPECT_EQ(again, first);
  EXPECT_EQ(read_file(again), "{}");
}

TEST_F(HubClientTest, FindsFilesOtherHubToolsCached) {
  const fs::path folder = cache.mkdir("models--acme--tiny-model");
  // The ref ends in a newline here, which has to be dropped before the value can name the folder
  // snapshots/abc123.
  cache.write("models--acme--tiny-model/refs/main", "abc123\n");
  cache.write("models--acme--tiny-model/blobs/0f0f", "graph bytes");
  fs::create_directories(folder / "snapshots/abc123/onnx");
  // The target is relative to the folder of the link: up from onnx, abc123 and snapshots into the
  // model folder, then down to blobs/0f0f. Port 1 has no server, so the file can come from the
  // cache alone.
  fs::create_symlink("../../../blobs/0f0f", folder / "snapshots/abc123/onnx/model.onnx");

  const fs::path graph = repo("http://127.0.0.1:1").get("onnx/model.onnx");
  EXPECT_EQ(graph, folder / "snapshots/abc123/onnx/model.onnx");
  EXPECT_EQ(read_file(graph), "graph bytes");
}

TEST_F(HubClientTest, MissingFileFailsAndLeavesNothing) {
  // The repository exists but is empty, so the hub answers 404 for the file. The message must
  // carry both the status and the address path that was asked for.
  hub_root.mkdir("acme/tiny-model");
  FixtureHub hub(hub_root.path());
  try {
    (void)repo(hub.endpoint()).get("onnx/model.onnx");
    FAIL() << "expected an error";
  } catch (const Error& error) {
    EXPECT_THAT(error.message(), HasSubstr("HTTP status 404"));
    EXPECT_THAT(error.message(), HasSubstr("/acme/tiny-model/resolve/main/onnx/model.onnx"));
  }
  EXPECT_FALSE(fs::exists(cache.path() / "models--acme--tiny-model"));  // nothing that looks like a model

  // A model folder that was there before stays, with what it held.
  hub_root.write("acme/tiny-model/config.json", "{}");
  (void)repo(hub.endpoint()).get("config.json");
  // The failed fetch may remove what it created itself, but not the folder that config.json
  // already occupies; its one blob must still be there.
  EXPECT_THROW((void)repo(hub.endpoint()).get("onnx/model.onnx"), Error);
  EXPECT_EQ(blob_names().size(), 1u);
}

TEST_F(HubClientTest, UnreachableHubFails) {
  EXPECT_THROW((void)repo("http://127.0.0.1:1").get("config.json"), Error);
  EXPECT_FALSE(fs::exists(cache.path() / "models--acme--tiny-model"));
}

// A connection cut in the middle of a file, small or large (redirected), leaves no file
// that a later load takes for complete; the next attempt downloads it again.
TEST_F(HubClientTest, CutConnectionLeavesNoCompleteLookingFile) {
  for (const std::size_t size : {std::size_t{40000}, FixtureHub::large_file_size * 4}) {
    SCOPED_TRACE(size);
    // Each size gets its own root and cache. With a shared cache, the file stored in the first
    // pass would be found in the second, and the check that the model folder is absent would fail.
    TempDir root;
    const std::string bytes = corvane_test::random_bytes(size, static_cast<unsigned>(size));
    root.write("acme/tiny-model/onnx/model.onnx", bytes);
    FixtureHub hub(root.path());
    const TempDir local_cache;
    const HubRepo handle = HubClient::build({.cache_dir = local_cache.path(), .endpoint = hub.endpoint()}).model(kRepo);

    // Applies to the next transfer of this file: of 40000 bytes, 20000 are sent before the cut.
    // The later get runs without a cut.
    hub.cut_next_after("acme/tiny-model/onnx/model.onnx", size / 2);
    EXPECT_THROW((void)handle.get("onnx/model.onnx"), Error);
    const fs::path folder = local_cache.path() / "models--acme--tiny-model";
    EXPECT_FALSE(fs::exists(folder));

    const fs::path graph = handle.get("onnx/model.onnx");
    EXPECT_EQ(read_file(graph), bytes);
    // One request for the cut transfer and one for the retry; the equal bytes above show that the
    // retry produced the whole file.
    EXPECT_EQ(hub.requests().size(), 2u);
  }
}

TEST_F(HubClientTest, ConcurrentFetchesOfOneFileAllSucceed) {
  const std::string bytes = corvane_test::random_bytes(FixtureHub::large_file_size * 8, 3);
  hub_root.write("acme/tiny-model/model.onnx", bytes);
  FixtureHub hub(hub_root.path());
  const HubRepo handle = repo(hub.endpoint());
  std::vector<std::thread> threads;
  std::vector<std::string> contents(4);
  // The strings exist before the first thread starts, so each thread writes to its own element and
  // the vector does not move. The index is captured by value, because the loop goes on changing
  // it. An exception leaving a thread would end the whole test program.
  for (std::size_t i = 0; i < contents.size(); ++i) {
    threads.emplace_back([&, i] { contents[i] = read_file(handle.get("model.onnx")); });
  }
  for (auto& thread : threads) thread.join();
  // Compared inside EXPECT_TRUE so that a mismatch does not print the full random contents.
  for (const std::string& content : contents) EXPECT_TRUE(content == bytes);
  // Four parallel fetches must end in a single blob named by its content hash, with no temporary
  // file beside it.
  EXPECT_EQ(blob_names(), std::vector<std::string>{corvane_test::sha256_hex(bytes)});
}

TEST_F(HubClientTest, PlainFileServerWithoutCommitHeader) {
  hub_root.write("acme/tiny-model/config.json", "{}");
  FixtureHub hub(hub_root.path());
  // Without a commit from the server, the revision name takes its place and the snapshot folder is
  // called main. The second lookup, at a dead endpoint, must find the file under that same name.
  hub.set_commit(std::nullopt);
  const fs::path config = repo(hub.endpoint()).get("config.json");
  EXPECT_EQ(config, cache.path() / "models--acme--tiny-model/snapshots/main/config.json");
  EXPECT_EQ(repo("http://127.0.0.1:1").get("config.json"), config);
}

TEST_F(HubClientTest, NoProgressOutputWhenStandardErrorIsNotATerminal) {
  hub_root.write("acme/tiny-model/model.onnx", corvane_test::random_bytes(FixtureHub::large_file_size * 2, 5));
  // Capturing sends standard error to a file, so it is no terminal and the progress display must
  // stay silent, although repo() asks for progress.
  FixtureHub hub(hub_root.path());
  ::testing::internal::CaptureStderr();
  (void)repo(hub.endpoint()).get("model.onnx");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Model id, revision, file path and the commit sent by the server all end up in cache paths, so
// each is checked. Refused forms are parent steps, absolute paths, empty or "." parts, and ids
// with too many parts.
TEST_F(HubClientTest, RefusesNamesThatEscapeTheCache) {
  hub_root.write("acme/tiny-model/config.json", "{}");
  FixtureHub hub(hub_root.path());
  const HubClient client = HubClient::build({.cache_dir = cache.path(), .endpoint = hub.endpoint()});
  for (const char* id : {"../acme", "acme/../../x", "acme/tiny/model", "", "acme/"}) {
    EXPECT_THROW((void)client.model(id), Error) << id;
  }
  EXPECT_THROW((void)client.model(kRepo, "../main"), Error);
  for (const char* path : {"../config.json", "/etc/passwd", "onnx//model.onnx", "onnx/./model.onnx", ""}) {
    EXPECT_THROW((void)client.model(kRepo).get(path), Error) << path;
  }
  // Used as a folder below snapshots, this commit would lead up past the model folder to
  // cache/escape, the place checked below.
  hub.set_commit("../../escape");
  EXPECT_THROW((void)client.model(kRepo).get("config.json"), Error);
  EXPECT_FALSE(fs::exists(cache.path() / "escape"));
  // The bad names were refused before any request was sent; the one request is the fetch that
  // received the bad commit.
  EXPECT_THAT(hub.requests(), ::testing::SizeIs(1));
}

TEST(HubClientBuild, RefusesEndpointsThatAreNotWebAddresses) {
  // In turn: empty, no scheme, a scheme other than HTTP, no host, and a file address.
  for (const char* endpoint : {"", "huggingface.co", "ftp://example.org", "http://", "file:///tmp"}) {
    EXPECT_THROW((void)HubClient::build({.cache_dir = "/tmp", .endpoint = endpoint}), Error) << endpoint;
  }
  // The trailing slash is removed from the stored endpoint.
  EXPECT_EQ(HubClient::build({.cache_dir = "/tmp", .endpoint = "http://127.0.0.1:9/"}).options().endpoint,
            "http://127.0.0.1:9");
}

}  // namespace
}  // namespace corvane
