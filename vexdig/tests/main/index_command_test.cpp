// The index command, run as the built program on small projects with the fixture model.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "cache/file_meta_store.h"
#include "index/index_metadata.h"
#include "main/run_vexdig.h"
#include "test_support/temp_dir.h"
#include "vectordb/vector_store.h"
#include "test_paths.h"

// run_and_kill hands this to posix_spawn, so the child starts with whatever setenv and unsetenv
// have done to this process by then.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using vexdig_test::count_of;
using vexdig_test::run_vexdig;

// Six files: Rust, Python, JavaScript, TypeScript, plain text and an empty file. The tests depend
// on that number: expect_followed_lines looks for 6 found files, the forced rebuild for 7 after
// one more is written, and the kill test for 26 records after twenty more. A file added here
// changes all three, and the expected key set in BuildsACompleteStore.
void write_fixture_project(const test_support::TempDir& project) {
  project.write("src/lib.rs",
                "/// Adds two numbers.\npub fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n\n"
                "pub struct Point {\n    x: f64,\n    y: f64,\n}\n");
  project.write("tools/report.py",
                "def summarize(rows):\n    \"\"\"Sum the rows.\"\"\"\n    return sum(rows)\n\n\n"
                "class Report:\n    def render(self):\n        return 'report'\n");
  project.write("web/app.js", "function greet(name) {\n  return `hello ${name}`;\n}\n");
  project.write("web/types.ts", "interface User {\n  id: number;\n  name: string;\n}\n");
  project.write("notes.txt",
                "Release notes for the parser and the command line of this small example project.\n\n"
                "The parser now keeps comments beside the definitions they describe, and the command line\n"
                "reports every file it could not read.\n");
  // An empty file still counts as found and still gets its record in file_meta.json, only with no
  // chunk ids.
  project.write("empty.py", "");
}

// The positions of the lines the chat application follows, in order of appearance.
void expect_followed_lines(const std::string& out) {
  // Each pattern begins and ends with a newline, so it matches whole lines and not a phrase inside
  // another message.
  const std::regex lines[] = {
      std::regex(R"(\nPhase 1: File Discovery\n)"),
      std::regex(R"(\n✅ Found 6 indexable files in \S+\n)"),
      std::regex(R"(\nPhase 2: Semantic Chunking\n)"),
      std::regex(R"(\n✅ Created (\d+) chunks in \S+\n)"),
      std::regex(R"(\nPhase 3: Embedding Generation\n)"),
      std::regex(R"(\n✅ Generated (\d+) embeddings in \S+\n)"),
      std::regex(R"(\nPhase 4: Vector Storage\n)"),
      std::regex(R"(\n✅ Inserted (\d+) chunks into vector store\n)"),
  };
  std::size_t at = 0;
  // The numbers of chunks created, embeddings generated and chunks inserted all land in this set,
  // so a size of one at the end means that the three agree.
  std::set<std::string> counts;
  for (const std::regex& line : lines) {
    std::smatch match;
    // The match keeps iterators into the string it was found in, so the remainder needs a name and
    // must live until the last use of match.
    const std::string rest = out.substr(at);
    // A failed ASSERT leaves only this helper; the test that called it goes on with its own
    // checks.
    ASSERT_TRUE(std::regex_search(rest, match, line)) << "after " << at << ":\n" << out;
    if (match.size() > 1) counts.insert(match[1]);
    // The newline that ends one match may also be the one that opens the next, so the position
    // stops on it instead of after it. A match at 10 with length 27 moves the position on by 36.
    at += static_cast<std::size_t>(match.position(0) + match.length(0)) - 1;
  }
  EXPECT_EQ(counts.size(), 1u) << "chunk counts differ";
  EXPECT_EQ(out.find("\x1b["), std::string::npos) << "colour through a pipe";
}

TEST(IndexCommandTest, EmptyFolderEndsWithoutStore) {
  test_support::TempDir project;
  const auto result = run_vexdig({"-q", "index", project.path().string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\n✅ Found 0 indexable files in "), std::string::npos) << result.out;
  EXPECT_TRUE(result.out.ends_with("\n\nNo files to index!\n")) << result.out;
  EXPECT_FALSE(fs::exists(project.path() / ".vexdig.db"));
}

TEST(IndexCommandTest, PathsThatAreNoFoldersFailBeforeTheBanner) {
  test_support::TempDir project;
  project.write("file.py", "def f():\n    return 1\n");
  const std::string file = (project.path() / "file.py").string();
  const std::string missing = (project.path() / "missing").string();
  struct Case {
    std::string path, error;
  };
  // Both messages are compared with the whole of standard error, so a second line there would fail
  // the test as well.
  const Case cases[] = {
      {file, "Error: Cannot index " + file + ": not a folder\n"},
      {missing, "Error: No such file or directory (os error 2)\n"},
  };
  for (const Case& c : cases) {
    const auto result = run_vexdig({"index", c.path});
    EXPECT_EQ(result.status, 1) << c.path;
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out.find("Vexdig Indexer"), std::string::npos) << result.out;
  }
  EXPECT_FALSE(fs::exists(project.path() / ".vexdig.db"));
}

TEST(IndexCommandTest, OnlyLatin1TextEndsWithoutStore) {
  test_support::TempDir project;
  // These bytes are Latin-1 letters and not valid UTF-8: E9, for instance, announces a sequence of
  // three bytes, but a space follows. The only file is thus skipped, and the run ends with zero
  // chunks.
  project.write("caf.txt", "caf\xE9 cr\xE8me br\xFBl\xE9\n");
  const auto result = run_vexdig({"-q", "index"}, {}, "", project.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("\n   ⚠️  Skipped 1 files (invalid UTF-8)\n✅ Created 0 chunks in "),
            std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("\n\nNo chunks created!\n")) << result.out;
  EXPECT_FALSE(fs::exists(project.path() / ".vexdig.db"));
}

TEST(IndexCommandTest, BuildsACompleteStore) {
  test_support::TempDir project;
  write_fixture_project(project);
  const auto result = run_vexdig({"-q", "index"}, {}, "", project.path());
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  expect_followed_lines(result.out);
  // No path was given, so the project is shown as a dot, while the database line carries the
  // absolute path of the folder the child was started in.
  EXPECT_NE(result.out.find("🚀 Vexdig Indexer\n" + std::string(60, '=') +
                            "\n📂 Project: .\n💾 Database: " + (project.path() / ".vexdig.db").string() +
                            "\n🧠 Model: sentence-transformers/all-MiniLM-L6-v2 (quantized) (384 dims)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\n✅ Metadata saved\n"), std::string::npos);
  EXPECT_TRUE(result.out.ends_with("\n✨ Indexing complete!\n   Run vexdig search <query> to search your codebase\n"));
  EXPECT_NE(result.out.find("\n\n🔄 Building full-text search index...\n✅ FTS index built ("), std::string::npos)
      << result.out;
  EXPECT_EQ(result.err.find("⚠️"), std::string::npos) << result.err;

  const fs::path store = project.path() / ".vexdig.db";
  const std::string metadata = project.read(".vexdig.db/metadata.json");
  // regex_match has to cover the whole file, which fixes the order of the keys, the indent of two
  // spaces and the missing newline at the end. The seconds may have no fraction or one of 3, 6 or
  // 9 digits, so both 12:30:05 and 12:30:05.120 pass, but 12:30:05.1 does not.
  const std::regex layout(
      "\\{\n  \"dimensions\": 384,\n  \"indexed_at\": "
      "\"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?"
      "\\+00:00\",\n  \"model_name\": \"sentence-transformers/all-MiniLM-L6-v2 \\(quantized\\)\",\n"
      "  \"model_short_name\": \"minilm-l6-q\"\n\\}");
  EXPECT_TRUE(std::regex_match(metadata, layout)) << metadata;

  // file_meta.json: one record per file under its canonical path, ids naming its stored chunks.
  const auto records = vexdig::FileMetaStore::load_or_create(store, "minilm-l6-q", 384);
  EXPECT_TRUE(records.last_full_index.has_value());
  std::set<std::string> keys;
  for (const auto& [key, meta] : records.files) keys.insert(key);
  const std::set<std::string> expected_keys = {
      (project.path() / "src/lib.rs").string(), (project.path() / "tools/report.py").string(),
      (project.path() / "web/app.js").string(), (project.path() / "web/types.ts").string(),
      (project.path() / "notes.txt").string(),  (project.path() / "empty.py").string()};
  EXPECT_EQ(keys, expected_keys);
  const auto vectors = vexdig::vectordb::VectorStore::open(store, 384);
  const auto stats = vectors.stats();
  const auto txn = vectors.begin_read();
  // Together with the size check after the loop, this set shows that records and store match one
  // to one: a repeated id fails on insertion, an id without a chunk fails in the lookup, and a
  // chunk that no record names makes total_chunks larger than the set.
  std::set<std::uint32_t> recorded;
  for (const auto& [key, meta] : records.files) {
    EXPECT_EQ(meta.chunk_count, meta.chunk_ids.size());
    // The key is an absolute path, so it can be used directly to hash the file again, whatever
    // folder the test runs in.
    EXPECT_EQ(meta.hash, vexdig::file_content_hash(key));
    for (std::uint32_t id : meta.chunk_ids) {
      const auto chunk = vectors.get_chunk(txn, id);
      // This is an ASSERT because the next line dereferences the optional.
      ASSERT_TRUE(chunk.has_value()) << key << " " << id;
      EXPECT_EQ(chunk->path, key);  // the canonical absolute path, whatever was typed
      EXPECT_TRUE(recorded.insert(id).second) << "id twice: " << id;
    }
    if (key.ends_with("empty.py"))
      EXPECT_TRUE(meta.chunk_ids.empty());
    else
      EXPECT_FALSE(meta.chunk_ids.empty()) << key;
  }
  EXPECT_EQ(recorded.size(), stats.total_chunks);
  EXPECT_TRUE(stats.indexed);
}

TEST(IndexCommandTest, RerunsDryRunsAndForcedRebuilds) {
  test_support::TempDir project;
  write_fixture_project(project);
  const std::string path = project.path().string();
  ASSERT_EQ(run_vexdig({"-q", "index", path}).status, 0);
  // Both files are kept as they were after the first run and compared only after the plain rerun
  // and the dry run, so one comparison covers both. metadata.json holds the time of indexing, so
  // even a rebuild with the same contents would normally show up.
  const std::string metadata = project.read(".vexdig.db/metadata.json");
  const std::string file_meta = project.read(".vexdig.db/file_meta.json");

  // An existing store is no error: the run points to --force and still exits with 0.
  const auto again = run_vexdig({"-q", "index", path});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.out.ends_with("\n\n⚠️  Database already exists!\n   Use --force to re-index\n")) << again.out;
  const auto dry = run_vexdig({"-q", "index", "--dry-run", path});
  EXPECT_EQ(dry.status, 0);
  EXPECT_NE(dry.out.find("\n\n🔍 DRY RUN MODE\n\nPhase 1: File Discovery\n"), std::string::npos) << dry.out;
  EXPECT_TRUE(dry.out.ends_with("\n\nDry run complete!\n")) << dry.out;
  EXPECT_EQ(dry.out.find("Phase 2"), std::string::npos);
  EXPECT_EQ(project.read(".vexdig.db/metadata.json"), metadata);
  EXPECT_EQ(project.read(".vexdig.db/file_meta.json"), file_meta);

  // A seventh file makes the rebuild visible: the number of files found rises from 6 to 7, and the
  // new name has to appear in the file records.
  project.write("more.py", "def more():\n    return 1\n");
  const auto forced = run_vexdig({"-q", "index", "-f", path});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // The clearing line has to stand directly before phase 2, so the old store goes only after the
  // files have been discovered.
  EXPECT_NE(forced.out.find("\n\n🗑️  Clearing existing database...\n\nPhase 2: Semantic Chunking\n"),
            std::string::npos)
      << forced.out;
  EXPECT_NE(forced.out.find("✅ Found 7 indexable files"), std::string::npos);
  EXPECT_NE(project.read(".vexdig.db/file_meta.json").find("more.py"), std::string::npos);
}

// Starts vexdig, kills it after `delay`, and waits for it.
void run_and_kill(const std::vector<std::string>& args, const fs::path& cwd, std::chrono::microseconds delay) {
  std::vector<char*> argv;
  // The array borrows the strings of args, which outlive the call to posix_spawn, and it must end
  // with a null pointer.
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are thrown away, since the caller looks only at the store the child leaves
  // behind.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Only the child changes its folder. A relative program path would be looked up from the new
  // folder, so argv[0] should be absolute.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means success. Leaving here on failure
  // matters: pid would not name a child, and kill with a pid of 0 signals the whole process group
  // of the test.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The child may finish before the delay is over. It then stays a zombie until waitpid collects
  // it, so its pid cannot pass to another process before the kill.
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  // Waiting also makes sure that the child is gone before the caller inspects the store.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// metadata.json is the mark of a finished store. After each kill, a store without it must be
// reported as incomplete, and one with it must be whole. run_and_kill bypasses run_vexdig, so the
// fixture cache and the unreachable hub are set in this process for the child to inherit, and they
// stay set after the test.
TEST(IndexCommandTest, KilledRunsNeverLookComplete) {
  ::setenv("CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE, 1);
  ::setenv("HF_ENDPOINT", "http://127.0.0.1:9", 1);
  ::unsetenv("HF_HOME");
  test_support::TempDir project;
  write_fixture_project(project);
  for (int i = 0; i < 20; ++i)
    project.write(fmt::format("gen/m{}.py", i), fmt::format("def f{}(x):\n    return x\n", i));
  const fs::path store = project.path() / ".vexdig.db";
  // How long a whole run takes, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_vexdig({"-q", "index"}, {}, "", project.path()).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // The fixed seed repeats the same random sequence on each run of the test, though the delays
  // still scale with the measured time.
  std::mt19937 random(7);
  // Both ends are included, so a kill may come at once or about when the run would finish.
  std::uniform_int_distribution<long> moment(0, whole.count());
  for (int round = 0; round < 12; ++round) {
    run_and_kill({VEXDIG_BINARY, "-q", "index", "--force"}, project.path(), std::chrono::microseconds(moment(random)));
    // The kill can also leave no store folder at all, and then the round has nothing to check.
    if (!fs::exists(store / "metadata.json")) {
      // Whatever was left is reported as unfinished.
      if (fs::exists(store)) {
        const auto stats = run_vexdig({"-q", "stats"}, {}, "", project.path());
        EXPECT_NE(stats.err.find("The index is incomplete"), std::string::npos) << stats.err;
      }
      continue;
    }
    // A store with metadata.json is whole: every record stored, the index built, the file records saved.
    const auto records = vexdig::FileMetaStore::load_or_create(store, "minilm-l6-q", 384);
    std::size_t ids = 0;
    // The sum from file_meta.json is compared with the total that stats prints, so the file
    // records and the vector store must agree.
    for (const auto& [key, meta] : records.files) ids += meta.chunk_ids.size();
    const auto stats = run_vexdig({"-q", "stats"}, {}, "", project.path());
    EXPECT_EQ(stats.err, "");
    EXPECT_NE(stats.out.find(fmt::format("\n   Total chunks: {}\n", ids)), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("\n   Indexed: ✅ Yes\n"), std::string::npos) << stats.out;
    // This may be the earlier store, if the kill came before it was cleared, or a finished new
    // one. The project stays the same between rounds, so 6 fixture files and 20 generated ones are
    // right for both.
    EXPECT_EQ(records.files.size(), 26u);
  }
}

}  // namespace
