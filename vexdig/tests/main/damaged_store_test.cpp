// A real store damaged the ways disks and copies damage files: every command that reads it
// ends with an error, never by a signal.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "main/run_vexdig.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using vexdig_test::run_vexdig;

// The unit for cuts and overwritten ranges, so that the damage starts and ends on whole pages of
// the data file.
constexpr std::size_t kPage = 4096;

// Opening for both reading and writing leaves the bytes around the range as they are; output alone
// would empty the file first.
void overwrite(const fs::path& file, std::size_t offset, const std::string& bytes) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The content of the best vector hit for "value", the chunk every command below reads (the
// searches show it, the MCP search by vectors alone too, the others read every record).
std::string best_hit_of_value(const fs::path& project) {
  const auto result = run_vexdig({"search", "value", "--vector-only", "--json"}, {}, "", project);
  EXPECT_EQ(result.status, 0) << result.err;
  // Takes the last line of the output. The search for a newline starts at size - 2 to step over
  // the one that ends the output; with no earlier newline the whole text is parsed.
  const std::size_t last = result.out.rfind('\n', result.out.size() - 2);
  const nlohmann::json document = nlohmann::json::parse(result.out.substr(last == std::string::npos ? 0 : last + 1));
  return document["results"].at(0)["content"].get<std::string>();
}

// One way to harm a store; `apply` gets the path of its data.mdb and changes that file in place.
struct Damage {
  const char* name;
  std::function<void(const fs::path& data_file)> apply;
};

const std::vector<Damage>& damages() {
  static const std::vector<Damage> table = {
      {"truncated to 8 KiB", [](const fs::path& f) { fs::resize_file(f, 2 * kPage); }},
      {"truncated to half", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2 / kPage * kPage); }},
      {"50 zeroed pages",
       [](const fs::path& f) {
         // Centres the zeros: the middle rounded down to a page, less 25 pages, then 50 pages. A
         // file of 120 pages is zeroed from page 35 up to page 85.
         overwrite(f, fs::file_size(f) / 2 / kPage * kPage - 25 * kPage, std::string(50 * kPage, '\0'));
       }},
      {"50 zeroed pages at page 2", [](const fs::path& f) { overwrite(f, 2 * kPage, std::string(50 * kPage, '\0')); }},
      {"50 zeroed pages at page 20", [](const fs::path& f) { overwrite(f, 20 * kPage, std::string(50 * kPage, '\0')); }},
      {"flipped meta pages",
       [](const fs::path& f) {
         // Flips bytes 16 to 8191, which is 8192 - 16 = 8176 bytes. The first 16 bytes of the file
         // stay as they were.
         std::string flipped(2 * kPage - 16, '\0');
         std::ifstream in(f, std::ios::binary);
         in.seekg(16);
         in.read(flipped.data(), static_cast<std::streamsize>(flipped.size()));
         for (char& c : flipped) c = static_cast<char>(~c);
         in.close();
         overwrite(f, 16, flipped);
       }},
      {"random bytes",
       [](const fs::path& f) {
         // The fixed seed places the same damage in every run, so a failure can be repeated.
         std::mt19937 random(7);
         const std::size_t size = fs::file_size(f);
         for (int i = 0; i < 2000; ++i) {
           // The offset starts after the first two pages and stays below the file's size, so those
           // pages are kept and the file never grows.
           overwrite(f, 2 * kPage + random() % (size - 2 * kPage), std::string(1, static_cast<char>(random())));
         }
       }},
      // Over the text of a chunk record that is read, wherever the file holds it (a page
      // that no longer belongs to the tree may keep an older copy).
      {"200 random bytes over a chunk's text",
       [](const fs::path& f) {
         // Runs a search on the fresh copy, so it must come before any byte is changed. The
         // project is two levels above data.mdb.
         const std::string text = best_hit_of_value(f.parent_path().parent_path());
         const std::string bytes = test_support::read_file(f);
         std::mt19937 random(200);
         std::string noise(200, '\0');
         for (char& c : noise) c = static_cast<char>(random());
         int copies = 0;
         // Searches the copy in memory, which the overwriting does not touch, so each occurrence
         // in the original file is found.
         for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1), ++copies) {
           overwrite(f, at, noise);
         }
         // If the text were not in the file as plain bytes, nothing would be damaged and the case
         // would prove nothing.
         EXPECT_GE(copies, 1) << "no copy of the chunk in " << f;
       }},
  };
  return table;
}

// The handshake, one search and the status tool.
std::string mcp_session() {
  // One JSON message per line. The initialize request and the notification must precede the tool
  // calls; the notification has no id because it expects no answer.
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
         "\n"
         R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
         "\n"
         R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"semantic_search","arguments":{"query":"value"}}})"
         "\n"
         R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"index_status"}})"
         "\n";
}

// Indexes a generated project once and keeps an untouched copy of its store. Each case starts from
// that copy through damage(), so neither the harm done nor what a command wrote carries over to
// the next.
class DamagedStoreTest : public ::testing::Test {
 protected:
  // One store, indexed once, copied for every case.
  static void SetUpTestSuite() {
    project_ = new test_support::TempDir;
    for (int file = 0; file < 20; ++file) {
      std::string text;
      // Steps of 20 deal 240 functions out to 20 files, 12 each, without repeating a number: file
      // 3 gets 3, 23 and so on up to 223.
      for (int i = file; i < 240; i += 20) {
        text += fmt::format(
            "fn function_{0}(a: i32) -> i32 {{\n    let value_{0} = a * {0};\n    value_{0} + 1\n}}\n\n", i);
      }
      project_->write(fmt::format("src/lib{}.rs", file), text);
    }
    const auto indexed = run_vexdig({"-q", "index", project_->path().string()});
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    fs::copy(store(), project_->path() / "pristine.db");
    // The table overwrites fixed ranges, the furthest from page 20 up to page 70. A smaller file
    // could be extended by them, which would be another kind of damage.
    ASSERT_GE(fs::file_size(store() / "data.mdb"), 120 * kPage);
  }
  static void TearDownTestSuite() {
    delete project_;
    project_ = nullptr;
  }
  static fs::path store() { return project_->path() / ".vexdig.db"; }
  static void damage(const Damage& how) {
    // The old store has to go first: fs::copy without options fails on files that already exist.
    fs::remove_all(store());
    fs::copy(project_->path() / "pristine.db", store());
    how.apply(store() / "data.mdb");
  }

  static inline test_support::TempDir* project_ = nullptr;
};

TEST_F(DamagedStoreTest, EveryCommandEndsWithAnErrorNeverASignal) {
  const std::string root = project_->path().string();
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::string input;
  };
  // Port 0 lets the system pick a free port, so the serve case cannot collide with another
  // process.
  const std::vector<Command> commands = {
      {"search", {"search", "value", "--json", "--path", root}, ""},
      {"stats", {"stats"}, ""},
      {"list", {"list"}, ""},
      {"search --sync", {"search", "value", "--sync", "--json", "--path", root}, ""},
      {"serve", {"serve", root, "--port", "0"}, ""},
      {"mcp", {"mcp", root}, mcp_session()},
  };
  const std::string advice = "Run vexdig index --force to rebuild it.";
  for (const Damage& how : damages()) {
    for (const Command& command : commands) {
      // Damaged anew for each command, since one that syncs may write to the store and change what
      // the next would see.
      damage(how);
      const auto result = run_vexdig(command.args, {}, command.input, project_->path());
      const std::string label = fmt::format("{}, {}: {}", how.name, command.name, result.err);
      const bool is_mcp = command.args[0] == "mcp";
      // The MCP tools answer a failed store with a text; a page found broken ends the process.
      if (is_mcp) {
        EXPECT_TRUE(result.status == 0 || result.status == 1) << label;
      } else {
        EXPECT_EQ(result.status, 1) << label;
      }
      const std::string damaged = "The store at " + store().string() + " is damaged (";
      // An MCP failure can appear in a tool's answer on the standard output or in the error that
      // ends the process, so both are searched together; the other commands must report it on the
      // error output.
      EXPECT_THAT(is_mcp ? result.out + result.err : result.err, HasSubstr(damaged)) << label;
      EXPECT_THAT(is_mcp ? result.out + result.err : result.err, HasSubstr(advice)) << label;
      if (!is_mcp) EXPECT_THAT(result.err, HasSubstr("Error: ")) << label;
    }
  }
}

// An index run killed before it wrote metadata.json: the sync that repairs the store makes
// it whole again.
TEST_F(DamagedStoreTest, ASyncAfterAKilledIndexMakesTheStoreComplete) {
  fs::remove_all(store());
  // Starts from the pristine copy because the test before may have left a damaged store.
  fs::copy(project_->path() / "pristine.db", store());
  fs::remove(store() / "metadata.json");
  // Both files go while the data stays, which is the state a run leaves when it is killed after
  // storing the chunks.
  fs::remove(store() / "file_meta.json");
  const auto sync = run_vexdig({"search", "value", "--sync"}, {}, "", project_->path());
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_TRUE(fs::exists(store() / "metadata.json"));
  const auto stats = run_vexdig({"stats"}, {}, "", project_->path());
  EXPECT_EQ(stats.status, 0) << stats.err;
  // A zero status is not enough: stats must also no longer call the store incomplete.
  EXPECT_THAT(stats.err, Not(HasSubstr("incomplete"))) << stats.err;
}

}  // namespace
