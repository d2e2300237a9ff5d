// Live re-indexing of a running `vexdig serve`: files are changed on disk and the effect is
// awaited through /search and file_meta.json.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "serve_process.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kLib = "pub fn parse_config(path: &str) -> String {\n    path.to_string()\n}\n";

class ServeWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    project.write("src/lib.rs", kLib);
    serve.emplace(project.path(), port, logs.path());
    ASSERT_TRUE(serve->wait_ready()) << serve->out() << serve->err();
    settle();  // the watcher registers the root after the ready lines
  }

  // Polls `done` for up to 20 s.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  nlohmann::json file_meta() const {
    try {
      return nlohmann::json::parse(test_support::read_file(project.path() / ".vexdig.db" / "file_meta.json"));
    } catch (const std::exception&) {
      return nlohmann::json::object({{"files", nlohmann::json::object()}});
    }
  }
  bool recorded(const std::string& relative) const {
    return file_meta()["files"].contains((project.path() / relative).string());
  }

  // The contents of every hit of an all-chunks search (empty while the index is rebuilt).
  std::vector<std::pair<std::string, std::string>> all_hits() const {
    httplib::Client client("127.0.0.1", port);
    client.set_default_headers(serve_test::host_header(port));
    const auto res = client.Post("/search", R"({"query":"function","limit":100000})", "application/json");
    std::vector<std::pair<std::string, std::string>> hits;
    if (!res || res->status != 200) return hits;
    const nlohmann::json answer = nlohmann::json::parse(res->body);
    for (const auto& hit : answer["results"]) hits.emplace_back(hit["path"], hit["content"]);
    return hits;
  }
  bool searchable(const std::string& relative, const std::string& text) const {
    for (const auto& [path, content] : all_hits()) {
      if (path == relative && content.find(text) != std::string::npos) return true;
    }
    return false;
  }
  bool has_chunks_of(const std::string& relative) const {
    for (const auto& [path, content] : all_hits()) {
      if (path == relative) return true;
    }
    return false;
  }

  // Writes a marker file (again each second, in case the watcher was not watching yet) and
  // waits until it is recorded: every change made before it has been applied by then, since
  // batches are applied in order.
  void settle() {
    const std::string name = "marker" + std::to_string(markers++) + ".py";
    for (int attempt = 0; attempt < 20; ++attempt) {
      project.write(name, "def marker():\n    return " + std::to_string(attempt) + "\n");
      for (int i = 0; i < 10; ++i) {
        if (recorded(name)) return;
        std::this_thread::sleep_for(100ms);
      }
    }
    FAIL() << name << " was never recorded\n" << serve->out() << serve->err();
  }

  test_support::TempDir project;
  test_support::TempDir logs;
  std::uint16_t port = serve_test::free_port();
  std::optional<serve_test::ServeProcess> serve;
  int markers = 0;
};

TEST_F(ServeWatchTest, EditsTouchesAndRemovals) {
  const std::string lib = (project.path() / "src/lib.rs").string();
  EXPECT_NE(serve->out().find("\n👀 Watching for file changes...\n"), std::string::npos) << serve->out();

  // An appended function becomes searchable; the record's hash is the file's.
  project.write("src/lib.rs", std::string(kLib) + "\npub fn compute_checksum(data: &[u8]) -> u32 {\n    0\n}\n");
  ASSERT_TRUE(eventually([&] { return searchable("src/lib.rs", "compute_checksum"); })) << serve->out();
  ASSERT_TRUE(eventually([&] { return file_meta()["files"][lib]["hash"] != nullptr; }));
  const auto sum = test_support::run_command({"sha256sum", lib});
  ASSERT_EQ(sum.status, 0);
  EXPECT_TRUE(eventually([&] { return sum.out.starts_with(file_meta()["files"][lib]["hash"].get<std::string>()); }));

  // The same bytes with a new modification time re-index nothing.
  settle();
  const std::size_t before = serve->out().size();
  ASSERT_EQ(test_support::run_command({"touch", "-d", "2030-01-01", lib}).status, 0);
  settle();
  EXPECT_EQ(serve->out().substr(before).find("Re-indexing: " + lib), std::string::npos) << serve->out();

  // Removal takes the chunks and the record.
  fs::remove(lib);
  ASSERT_TRUE(eventually([&] { return !recorded("src/lib.rs"); })) << serve->out();
  EXPECT_TRUE(eventually([&] { return !has_chunks_of("src/lib.rs") && !all_hits().empty(); }));
  EXPECT_NE(serve->out().find("  🗑️  Removing: " + lib + " ("), std::string::npos);
}

TEST_F(ServeWatchTest, OnlyFilesTheWalkerListsAreIndexed) {
  const std::vector<std::string> left_out = {".env",       "target/a.rs",          "x.lock",  "m.pyc",
                                             "node_modules/m.js", "config/.local/app.py", "run.log", "build/gen.py"};
  for (const std::string& path : left_out) project.write(path, "def f():\n    return 1\n");
  project.write("config/app.py", "def f():\n    return 1\n");
  ASSERT_TRUE(eventually([&] { return recorded("config/app.py"); })) << serve->out() << serve->err();
  settle();
  for (const std::string& path : left_out) {
    EXPECT_FALSE(recorded(path)) << path;
    EXPECT_EQ(serve->out().find((project.path() / path).string()), std::string::npos) << path;
  }
}

TEST_F(ServeWatchTest, SafeSavesKeepTheFileAndBadBytesAreReported) {
  const std::string lib = (project.path() / "src/lib.rs").string();
  // Written aside, then renamed over the file.
  project.write("src/lib.rs.new", std::string(kLib) + "\npub fn renamed_over() {}\n");
  fs::rename(project.path() / "src/lib.rs.new", lib);
  ASSERT_TRUE(eventually([&] { return searchable("src/lib.rs", "renamed_over"); })) << serve->out();
  // Deleted, then written again.
  fs::remove(lib);
  project.write("src/lib.rs", std::string(kLib) + "\npub fn recreated() {}\n");
  ASSERT_TRUE(eventually([&] { return searchable("src/lib.rs", "recreated"); })) << serve->out();
  settle();
  EXPECT_FALSE(recorded("src/lib.rs.new"));
  EXPECT_TRUE(recorded("src/lib.rs"));

  // Bytes that are not UTF-8: an error line, the server answers on, and the old content
  // written back is indexed again.
  const std::string good = project.read("src/lib.rs");
  project.write("src/lib.rs", "pub fn broken() { \xff }\n");
  ASSERT_TRUE(eventually([&] {
    return serve->err().find("  ❌ Error processing " + lib + ": stream did not contain valid UTF-8\n") !=
           std::string::npos;
  })) << serve->err();
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers(serve_test::host_header(port));
  const auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  project.write("src/lib.rs", good);
  EXPECT_TRUE(eventually([&] { return searchable("src/lib.rs", "recreated"); })) << serve->out() << serve->err();
}

}  // namespace
