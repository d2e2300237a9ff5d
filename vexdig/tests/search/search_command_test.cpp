// The search command end to end: the built program over a fixture project, with the
// offline fixture models (bag-of-words embedder and reranker: texts sharing words are close).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support/run_command.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace {

using test_support::CommandResult;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Runs the built program with a controlled environment: colour, log and batch-size variables get
// no value, both model caches point at the fixture, and the model hub endpoint is a loopback
// address, so a download attempt does not go to the public hub.
CommandResult vexdig(std::vector<std::string> args, const EnvChanges& env = {}) {
  test_support::CommandOptions options;
  options.env = {{"NO_COLOR", std::nullopt},          {"CLICOLOR", std::nullopt},
                 {"CLICOLOR_FORCE", std::nullopt},    {"VEXDIG_LOG", std::nullopt},
                 {"VEXDIG_BATCH_SIZE", std::nullopt}, {"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE},
                 {"HF_HOME", CORVANE_MODEL_CACHE},    {"HF_ENDPOINT", "http://127.0.0.1:9"}};
  // Applied after the defaults, so a test can override one of them or add a variable.
  for (const auto& [name, value] : env) options.env[name] = value;
  options.timeout = std::chrono::seconds(60);
  args.insert(args.begin(), VEXDIG_BINARY);
  return test_support::run_command(args, options);
}

// A final newline does not produce an extra empty line, which keeps the line counts in the tests
// exact.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sync's own lines, in order.
std::vector<std::string> sync_lines(const std::string& out) {
  std::vector<std::string> picked;
  for (const std::string& line : lines_of(out)) {
    // No prefix is the start of another, so a line is picked at most once. The leading spaces are
    // part of the match.
    for (const char* prefix : {"🔄 Syncing", "  📝 ", "  🗑️  ", "  🔨 ", "  ✅ "}) {
      if (line.starts_with(prefix)) picked.push_back(line);
    }
  }
  return picked;
}

// The JSON document: the last line of standard output.
json search_json(const CommandResult& result) {
  // Sync progress and the reranking notice share standard output with the JSON and come before it.
  std::vector<std::string> lines = lines_of(result.out);
  EXPECT_FALSE(lines.empty());
  // EXPECT does not stop the function, so empty output returns a null document instead of calling
  // back() on an empty vector.
  return lines.empty() ? json() : json::parse(lines.back());
}

// Four files with little shared vocabulary, so a query about one of them has a clear best match.
// Tests rely on there being exactly four, in the sync count and in the compact listing, and on one
// of them lying outside src.
void write_project(const TempDir& project) {
  project.write("src/config.rs",
                "/// Reads the settings.\n"
                "fn parse_config_file(path: &str) -> Config {\n"
                "    let text = read_file(path);\n"
                "    parse_config(text)\n"
                "}\n");
  project.write("src/server.py",
                "def start_http_server(port):\n"
                "    socket = listen(port)\n"
                "    return socket\n");
  project.write("src/sort.js",
                "function sort_values(list) {\n"
                "  return list.sort();\n"
                "}\n");
  project.write("lib/queue.ts",
                "export function push_queue_item(queue: Queue, item: Item) {\n"
                "  queue.push(item);\n"
                "}\n");
}

// A project indexed once for every test of the suite: its store is filled by a first sync.
class SearchCommandTest : public ::testing::Test {
 protected:
  // Indexing is done once because each run starts a process and loads a model. The store folder
  // starts out empty, so the first sync has to add all four files. Tests of this suite should only
  // read the project, as they share it.
  static void SetUpTestSuite() {
    project_ = new TempDir;
    write_project(*project_);
    project_->mkdir(".vexdig.db");
    CommandResult first = vexdig({"search", "parse config", "--sync", "--json", "--path", root()});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_THAT(sync_lines(first.out).back(), "  ✅ 4 file(s) synced") << first.out;
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }
  static std::string root() { return project_->path().string(); }
  static std::string path_of(const std::string& relative) { return (project_->path() / relative).string(); }

  // Puts the subcommand first and the shared project's path last, so callers give only the query
  // and options.
  static CommandResult search(std::vector<std::string> args, const EnvChanges& env = {}) {
    args.insert(args.begin(), "search");
    args.insert(args.end(), {"--path", root()});
    return vexdig(std::move(args), env);
  }

  // Static because the suite hooks are static, and a pointer so that the folder is created and
  // destroyed in those hooks.
  static inline TempDir* project_ = nullptr;
};

TEST(SearchCommandNoStoreTest, JsonPrintsOnlyTheTwoLines) {
  TempDir empty;
  CommandResult result = vexdig({"search", "anything", "--json", "--path", empty.path().string()});
  EXPECT_EQ(result.status, 0);
  // A missing store is reported as plain text with exit status 0, even under --json, so a program
  // reading the output cannot count on JSON after success.
  EXPECT_EQ(result.out, "❌ No database found!\n   Run vexdig index first\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(SearchCommandTest, JsonFindsTheMatchingFunctionFirst) {
  CommandResult result = search({"parse config file", "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(lines_of(result.out).size(), 1u) << result.out;  // nothing but the JSON line
  EXPECT_THAT(result.err, ::testing::Not(HasSubstr("FTS index")));
  json output = search_json(result);
  EXPECT_EQ(output["query"], "parse config file");
  // Timing is left out unless --scores asks for it.
  EXPECT_FALSE(output.contains("timing"));
  ASSERT_FALSE(output["results"].empty());
  const json& first = output["results"][0];
  EXPECT_EQ(first["path"], path_of("src/config.rs"));
  for (const char* key : {"path", "start_line", "end_line", "kind", "content", "score"}) {
    EXPECT_TRUE(first.contains(key)) << key;
  }
  EXPECT_TRUE(first["score"].is_number());
}

// Names in `folder` that hold "-<pid>." (how libraries name per-process files) and were
// written since `since`: an older file is another process's that had the same number.
std::vector<std::string> names_with_pid(const std::filesystem::path& folder, int pid,
                                        std::filesystem::file_time_type since) {
  std::vector<std::string> names;
  // The dash and dot on both sides stop 12 from matching a file named for process 123.
  const std::string mark = "-" + std::to_string(pid) + ".";
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    std::error_code no_time;
    const auto written = entry.last_write_time(no_time);
    // A file whose time cannot be read is counted, so a possible leftover is reported rather than
    // hidden.
    if (name.find(mark) != std::string::npos && (no_time || written >= since)) names.push_back(name);
  }
  return names;
}

// A pasted snippet as long as the argument limit allows: searched whole, and the
// process leaves nothing in the temporary folder or the home folder.
TEST_F(SearchCommandTest, QueriesUpToTheArgumentLimitAreSearchedAndLeaveNoFiles) {
  // Quotes, brackets, operators and a colon make the snippet awkward for a full-text query parser.
  // It is plain ASCII, so cutting it at any length cannot split a character.
  const std::string unit = "fn parse_config_file(path: &str) -> Config { let v = a[i] + \"q:\" * ~b; }\n";
  // Linux limits one argument to 131072 bytes with 4 KiB pages, so the longest query comes close
  // to that limit.
  for (const std::size_t length : {std::size_t{1}, std::size_t{30000}, std::size_t{64000}, std::size_t{130000}}) {
    std::string query;
    while (query.size() < length) query += unit;
    query.resize(length);
    TempDir scratch;  // the child's home and temporary folder
    // One second of slack, because file timestamps can lag behind the clock that is read here.
    const auto started = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(1);
    CommandResult result = search(
        {query, "--json"},
        {{"HOME", scratch.path().string()}, {"TMPDIR", scratch.path().string()}, {"ORT_DISABLE_TELEMETRY", "0"}});
    ASSERT_EQ(result.status, 0) << "length " << length << ": " << result.err.substr(0, 300);
    json output = search_json(result);
    EXPECT_EQ(output["query"], query) << length;
    EXPECT_FALSE(output["results"].empty()) << length;
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << length;
    // The system's temporary folder is checked as well, since a library may write there without
    // looking at TMPDIR. It is shared with other processes, hence the match on process id and
    // time.
    EXPECT_THAT(names_with_pid("/tmp", result.pid, started), ElementsAre()) << length;
  }
}

TEST_F(SearchCommandTest, ScoresAddTimingAndRerankTheirTimer) {
  json plain = search_json(search({"queue", "--json", "--scores"}));
  // Exactly three timers without reranking; the run below must add rerank_ms.
  EXPECT_EQ(plain["timing"].size(), 3u);
  for (const char* key : {"total_ms", "embed_ms", "search_ms"}) EXPECT_TRUE(plain["timing"][key].is_number()) << key;

  CommandResult reranked =
      search({"http server port", "--json", "--scores", "--rerank", "--rerank-top", "2", "--max-results", "10"});
  ASSERT_EQ(reranked.status, 0) << reranked.err;
  std::vector<std::string> lines = lines_of(reranked.out);
  ASSERT_EQ(lines.size(), 2u) << reranked.out;
  EXPECT_EQ(lines[0], "✅ Neural reranking applied");
  json output = json::parse(lines[1]);
  EXPECT_TRUE(output["timing"]["rerank_ms"].is_number());
  // --rerank-top 2 bounds the list although --max-results would allow 10.
  EXPECT_LE(output["results"].size(), 2u);
  EXPECT_EQ(output["results"][0]["path"], path_of("src/server.py"));
}

TEST_F(SearchCommandTest, VectorOnlyAndFilterPath) {
  CommandResult vector_only = search({"sort values list", "--json", "--vector-only", "--max-results", "1"});
  EXPECT_EQ(vector_only.err, "");  // no full-text store asked, so no warning
  json output = search_json(vector_only);
  ASSERT_EQ(output["results"].size(), 1u);
  EXPECT_EQ(output["results"][0]["path"], path_of("src/sort.js"));
  // With k = 20, as in the fusion tests, even first place in both lists gives only 2/21, about
  // 0.095, so a score above 0.1 points to the vector score itself.
  EXPECT_GT(output["results"][0]["score"].get<double>(), 0.1);  // a cosine score, not 1/(k+1)

  // The filter puts "./" in front of an absolute path and must still match the stored absolute
  // paths. The best match for the query is in lib, so leaking results would show up.
  json filtered = search_json(search({"queue item", "--json", "--filter-path", "./" + path_of("src")}));
  ASSERT_FALSE(filtered["results"].empty());
  for (const json& hit : filtered["results"]) {
    EXPECT_TRUE(hit["path"].get<std::string>().starts_with(path_of("src/"))) << hit["path"];
  }
  // A filter relative to the project root keeps the same files.
  json relative = search_json(search({"queue item", "--json", "--filter-path", "src/"}));
  // Compares whole result lists, so order, content and scores must agree too.
  EXPECT_EQ(relative["results"], filtered["results"]);
}

TEST_F(SearchCommandTest, CompactContentAndListingForms) {
  CommandResult compact = search({"function", "--compact", "-q"});  // -q: no log or store lines
  std::vector<std::string> paths = lines_of(compact.out);
  // A set drops repeats, so equal sizes mean no path was printed twice.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
  EXPECT_EQ(paths.size(), 4u) << compact.out;

  CommandResult content = search({"parse config file", "--content", "--max-results", "1"});
  EXPECT_THAT(content.out, HasSubstr("🔍 Search Results\n"));
  EXPECT_THAT(content.out, HasSubstr("Found 1 results\n"));
  EXPECT_THAT(content.out, HasSubstr("   Content:\n   │ "));

  // With --per-file 0 hits are listed one by one, each under its own file header, so three hits
  // give three headers.
  CommandResult flat = search({"function", "--per-file", "0", "--max-results", "3"});
  CommandResult grouped = search({"function"});
  auto count = [](const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_THAT(flat.out, HasSubstr("Found 3 results\n"));
  EXPECT_EQ(count(flat.out, "📄 "), 3u);
  EXPECT_EQ(count(grouped.out, "📄 "), 4u);  // one block per file
}

// Uses a project of its own because it edits and deletes files, which would disturb the shared
// one.
TEST(SearchCommandSyncTest, EditDeleteThenNothingChanged) {
  TempDir project;
  write_project(project);
  project.mkdir(".vexdig.db");
  const std::string root = project.path().string();
  ASSERT_EQ(vexdig({"search", "x", "--sync", "--json", "--path", root}).status, 0);

  project.write("src/server.py",
                "def start_http_server(port):\n"
                "    return listen(port)\n\n"
                "def stop_http_server(socket):\n"
                "    socket.close()\n");
  std::filesystem::remove(project.path() / "src/sort.js");
  // The query matches the deleted file's text, so a chunk left behind in the index would be likely
  // to show up in the results.
  CommandResult synced = vexdig({"search", "sort values list", "--sync", "--json", "--path", root});
  ASSERT_EQ(synced.status, 0) << synced.err;
  // The count of 2 covers one edited and one deleted file; the two untouched files are not
  // mentioned.
  EXPECT_THAT(sync_lines(synced.out), ElementsAre("🔄 Syncing database...", "  📝 " + root + "/src/server.py",
                                                  "  🗑️  " + root + "/src/sort.js (deleted)",
                                                  "  🔨 Rebuilding index...", "  ✅ 2 file(s) synced"));
  json output = search_json(synced);
  std::set<std::pair<std::string, std::uint64_t>> seen;
  for (const json& hit : output["results"]) {
    EXPECT_NE(hit["path"], root + "/src/sort.js");
    // emplace reports false for a path and start line already seen, which would mean that old
    // chunks of the edited file survived next to the new ones.
    EXPECT_TRUE(seen.emplace(hit["path"].get<std::string>(), hit["start_line"].get<std::uint64_t>()).second)
        << hit["path"] << " " << hit["start_line"];
  }
  // The new function is on the fourth line, and JSON line numbers are zero-based, hence 3.
  EXPECT_TRUE(seen.count({root + "/src/server.py", 3})) << synced.out;  // the new function

  const auto meta = project.path() / ".vexdig.db/file_meta.json";
  const auto written = std::filesystem::last_write_time(meta);
  const std::string before = project.read(".vexdig.db/file_meta.json");
  CommandResult again = vexdig({"search", "x", "--sync", "--json", "--path", root});
  EXPECT_THAT(sync_lines(again.out), ElementsAre("🔄 Syncing database...", "  ✅ Already up to date"));
  // The time catches a rewrite with identical bytes, and the content check below catches a change
  // too quick for the timestamp to show.
  EXPECT_EQ(std::filesystem::last_write_time(meta), written);
  EXPECT_EQ(project.read(".vexdig.db/file_meta.json"), before);
}

}  // namespace
