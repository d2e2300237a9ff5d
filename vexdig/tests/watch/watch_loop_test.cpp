// Live re-indexing over a real store, file records and project folder, with a stand-in
// embedding model.
#include "watch/watch_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/file_meta_store.h"
#include "common/quiet_mode.h"
#include "fts/fts_store.h"
#include "store/text_index_sync.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared by the vector store, the file records and the fake vectors; only wrong_length departs
// from it.
constexpr std::size_t kDimensions = 384;

// Unit vectors from the bytes of each text; wrong lengths or a failure on request.
struct FakeModel {
  // Both flags are read on every embedding call, which in the loop test happens on another thread,
  // hence the atomics.
  std::atomic<bool> fail{false};
  std::atomic<bool> wrong_length{false};

  // The callback keeps a pointer to this model, so the model must outlive the service built from
  // it.
  Embedder embedder() {
    return Embedder(
        [this](std::span<const std::string> texts) {
          if (fail) throw std::runtime_error("model exploded");
          std::vector<std::vector<float>> vectors;
          for (const std::string& text : texts) {
            std::vector<float> vector(wrong_length ? 3 : kDimensions, 0.0F);
            // Folds the bytes round the vector, so the result depends only on the text and its
            // length. With three dimensions "abcd" gives {97 + 100, 98, 99}.
            for (std::size_t i = 0; i < text.size(); ++i) vector[i % vector.size()] += static_cast<unsigned char>(text[i]);
            vectors.push_back(std::move(vector));
          }
          return vectors;
        },
        ModelType::AllMiniLML6V2Q);
  }
};

class LiveReindexTest : public ::testing::Test {
 protected:
  // Builds the state in the order its parts depend on: the store is opened, the full-text index is
  // created through it, and only then is the store moved into the shared state. From there on
  // tests reach it through state->store.
  LiveReindexTest() {
    QUIET_MODE.store(true);
    vectordb::VectorStore store = vectordb::VectorStore::open(db_path(), kDimensions);
    // The empty full-text index a server's first index leaves.
    store::TextIndexUpdate::begin(store).finish(store, {}, {}, store::BuildLines::None);
    state = std::make_shared<ServerState>(project.path(), db_path(), std::move(store), EmbeddingService(model.embedder()),
                                          FileMetaStore("minilm-l6-q", kDimensions));
  }

  // The database lies inside the watched project, so its own saves would raise events;
  // is_watched_path leaves this folder out.
  fs::path db_path() const { return project.path() / ".vexdig.db"; }

  // Runs `body`, giving back what it printed on standard output and standard error.
  template <typename Body>
  std::pair<std::string, std::string> printed(Body&& body) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    // Each capture has to be ended by its own call, and the pair comes back as output first,
    // errors second.
    std::string err = ::testing::internal::GetCapturedStderr();
    return {::testing::internal::GetCapturedStdout(), std::move(err)};
  }

  // Applies one batch naming `relatives` (in order) and gives its output.
  std::pair<std::string, std::string> apply(const std::vector<std::string>& relatives) {
    ChangeBatch batch;
    for (const std::string& relative : relatives) {
      // The kind is Modify even for files that were deleted or folders that moved away. That works
      // because apply_batch goes by what is on disk, not by the kind of event.
      collect_changes(project.path(), std::vector<WatchEvent>{{EventKind::Modify, {project.path() / relative}}}, batch);
    }
    return printed([&] { apply_batch(*state, batch); });
  }

  // The stored chunk ids per record path.
  std::map<std::string, std::set<std::uint32_t>> stored() const {
    std::map<std::string, std::set<std::uint32_t>> by_path;
    // The read access is held in a local for the whole walk, because the transaction and the
    // iteration both belong to this store.
    const auto store = state->store.read();
    const auto txn = store->begin_read();
    store->for_each_chunk(txn, [&](std::uint32_t id, const vectordb::ChunkMetadata& record) {
      by_path[record.path].insert(id);
    });
    return by_path;
  }

  // The chunk ids per path as file_meta.json on disk records them.
  std::map<std::string, std::set<std::uint32_t>> recorded_on_disk() const {
    std::map<std::string, std::set<std::uint32_t>> by_path;
    // Loads the records afresh from disk, so a batch that changed only the memory copy is noticed.
    for (const auto& [path, meta] : FileMetaStore::load_or_create(db_path(), "minilm-l6-q", kDimensions).files) {
      // A file without chunks has a record but no entry in stored(), so it is left out here to
      // keep the two maps comparable.
      if (!meta.chunk_ids.empty()) by_path[path].insert(meta.chunk_ids.begin(), meta.chunk_ids.end());
    }
    return by_path;
  }

  // Every stored chunk belongs to a record that names it, and the other way round; the
  // full-text index holds exactly the stored chunks.
  void expect_consistent() const {
    EXPECT_EQ(stored(), recorded_on_disk());
    std::set<std::uint32_t> ids;
    for (const auto& [path, of_path] : stored()) ids.insert(of_path.begin(), of_path.end());
    // Opened anew from the database path, so this sees what was written to disk.
    const std::vector<std::uint32_t> indexed = fts::FtsStore::open(db_path()).chunk_ids();
    EXPECT_EQ(std::set<std::uint32_t>(indexed.begin(), indexed.end()), ids);
    // The records in memory must agree as well: the next batch decides from them whether a file is
    // unchanged.
    std::map<std::string, std::set<std::uint32_t>> in_memory;
    for (const auto& [path, meta] : state->file_meta.read()->files) {
      if (!meta.chunk_ids.empty()) in_memory[path].insert(meta.chunk_ids.begin(), meta.chunk_ids.end());
    }
    EXPECT_EQ(stored(), in_memory);
  }

  // Records and chunks are keyed by the full path, not by the path relative to the project.
  std::string key(const std::string& relative) const { return (project.path() / relative).string(); }
  // True for an empty file too, which has a record but no chunks and so never shows up in
  // stored().
  bool recorded(const std::string& relative) const { return state->file_meta.read()->files.contains(key(relative)); }

  // Members are destroyed in reverse order: first the fixture's hold on the state, then the model
  // its embedder points to, and last the folder that holds the database.
  test_support::TempDir project;
  FakeModel model;
  std::shared_ptr<ServerState> state;
};

constexpr std::string_view kTwoFunctions = "pub fn alpha() -> u32 {\n    1\n}\n\npub fn beta() -> u32 {\n    2\n}\n";

TEST(WatchedPathTest, ComponentsBelowTheRootAndTheLastName) {
  const fs::path root = "/home/u/targets/target/app";  // ancestors of the root never count
  struct Case {
    std::string relative;
    bool watched;
  };
  // Many cases are near misses that pin down whole-name matching: targets.rs is not target,
  // .git-hooks is not .git, and a.locked does not end in .lock. A leading dot rules out a file's
  // own name, while a folder such as .local may stand above a watched file.
  const std::vector<Case> cases = {
      {"src/lib.rs", true},
      {"src/targets.rs", true},
      {"tools/.git-hooks/pre-commit", true},
      {"config/.local/app.py", true},
      {"a.locked", true},
      {"docs/lock.md", true},
      {".env", false},
      {"src/.hidden.rs", false},
      {".gitignore", false},
      {"target/a.rs", false},
      {"crates/x/target/debug/build.rs", false},
      {".git/HEAD", false},
      {".vexdig.db/file_meta.json", false},
      {"node_modules/m.js", false},
      {"web/node_modules/pkg/index.js", false},
      {".venv/lib/site.py", false},
      {"pkg/__pycache__/m.py", false},
      {"x.lock", false},
      {"Cargo.lock", false},
      {"m.pyc", false},
      {"pkg/m.pyc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_watched_path(root, root / c.relative), c.watched) << c.relative;
  // The root has no component below itself to judge, and a path outside the root is refused
  // whatever its name.
  EXPECT_FALSE(is_watched_path(root, root));
  EXPECT_FALSE(is_watched_path(root, "/home/u/other/a.rs"));
}

TEST(CollectChangesTest, EachPathOnceInFirstSeenOrderAndErrorsOnlyLogged) {
  const fs::path root = "/p";
  ChangeBatch batch;
  collect_changes(root,
                  std::vector<WatchEvent>{{EventKind::Modify, {"/p/b.rs", "/p/a.rs"}},
                                          {EventKind::Access, {"/p/c.rs"}},
                                          {EventKind::Remove, {"/p/a.rs", "/p/.env"}},
                                          {EventKind::Create, {"/p//b.rs", "/p/target/x.rs", "/p/d.rs"}}},
                  batch);
  collect_changes(root, std::vector<WatchEvent>{{EventKind::Other, {"/p/e.rs"}}, {EventKind::Modify, {"/p/c.rs"}}},
                  batch);
  // The first call adds b and a, ignores the Access event, drops the repeated a and the unwatched
  // .env and target/x.rs, and adds d. "/p//b.rs" counts as b because paths compare by component.
  // The second call ignores Other and adds c, which the earlier Access had not claimed.
  EXPECT_EQ(batch.paths, (std::vector<fs::path>{"/p/b.rs", "/p/a.rs", "/p/d.rs", "/p/c.rs"}));
  EXPECT_FALSE(batch.rescan);

  collect_changes(root, std::vector<WatchError>{{WatchErrorKind::WatchLimit, "limit", {"/p/deep"}}}, batch);
  EXPECT_FALSE(batch.rescan);
  // Lost events may concern any file, so an overflow asks for a rescan, while the watch limit
  // above does not.
  collect_changes(root, std::vector<WatchError>{{WatchErrorKind::QueueOverflow, "lost", {"/p"}}}, batch);
  EXPECT_TRUE(batch.rescan);
  // The folders named by the errors are not taken as changed paths, so the four from before
  // remain.
  EXPECT_EQ(batch.paths.size(), 4u);
}

TEST_F(LiveReindexTest, ChangedFilesAreReindexedAndUnchangedOnesSkipped) {
  project.write("src/lib.rs", kTwoFunctions);
  project.write("empty.rs", "");
  // lib.rs is named twice but counted once, which gives the 2 in the header.
  auto [out, err] = apply({"src/lib.rs", "empty.rs", "src/lib.rs"});
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("\n📁 2 file change(s) detected\n  📝 Re-indexing: " + key("src/lib.rs") + "\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("  📝 Re-indexing: " + key("empty.rs") + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  🔨 Rebuilding index...\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  ✅ Index updated\n"), std::string::npos) << out;
  EXPECT_TRUE(state->store.read()->index_built());
  EXPECT_TRUE(recorded("empty.rs"));  // recorded with no chunks
  const FileMeta meta = state->file_meta.read()->files.at(key("src/lib.rs"));
  EXPECT_EQ(meta.hash, file_content_hash(project.path() / "src/lib.rs"));
  // The size is in bytes, taken from the same content the hash covers.
  EXPECT_EQ(meta.size, kTwoFunctions.size());
  expect_consistent();
  // Kept as a copy, to compare with the ids after the next two batches.
  const auto first_ids = stored().at(key("src/lib.rs"));

  // Same content again (new mtime): header only, no rebuild, still saved.
  fs::remove(db_path() / "file_meta.json");
  project.write("src/lib.rs", kTwoFunctions);
  std::tie(out, err) = apply({"src/lib.rs"});
  EXPECT_EQ(out, "\n📁 1 file change(s) detected\n");
  // The file was deleted just before the batch, so finding it again proves that the batch saved.
  EXPECT_TRUE(fs::exists(db_path() / "file_meta.json"));
  // Equal ids show that the chunks were left alone, not removed and inserted again.
  EXPECT_EQ(stored().at(key("src/lib.rs")), first_ids);

  // New content: old chunks replaced.
  project.write("src/lib.rs", std::string(kTwoFunctions) + "\npub fn gamma() -> u32 {\n    3\n}\n");
  std::tie(out, err) = apply({"src/lib.rs"});
  const auto new_ids = stored().at(key("src/lib.rs"));
  // New chunks must get ids of their own; a reused id could tie an old search entry to new text.
  for (const std::uint32_t id : first_ids) EXPECT_FALSE(new_ids.contains(id));
  EXPECT_TRUE(state->store.read()->index_built());
  expect_consistent();
}

TEST_F(LiveReindexTest, RemovalsOfFilesAndOfFoldersThatWentAway) {
  project.write("src/lib.rs", kTwoFunctions);
  project.write("pkg/a/one.py", "def one():\n    return 1\n");
  project.write("pkg/b/two.py", "def two():\n    return 2\n");
  project.write("pkgs.py", "def other():\n    return 3\n");  // shares the folder's name as a prefix
  apply({"src/lib.rs", "pkg/a/one.py", "pkg/b/two.py", "pkgs.py"});
  // Counted before the file goes, because the removal message states how many chunks were dropped.
  const std::size_t lib_chunks = stored().at(key("src/lib.rs")).size();

  fs::remove(project.path() / "src/lib.rs");
  // never-indexed.rs is neither on disk nor in the records, so there is nothing to do for it and
  // the header says 1.
  auto [out, err] = apply({"src/lib.rs", "never-indexed.rs"});
  // The whole output is compared, which also fixes the order: removal first, then one rebuild for
  // the batch.
  EXPECT_EQ(out, "\n📁 1 file change(s) detected\n  🗑️  Removing: " + key("src/lib.rs") + " (" +
                     std::to_string(lib_chunks) + " chunks)\n  🔨 Rebuilding index...\n🔨 Building vector index...\n"
                     "✅ Index built successfully\n  ✅ Index updated\n");
  EXPECT_EQ(err, "");
  EXPECT_FALSE(recorded("src/lib.rs"));

  // A folder moved out of the project reports only its own path.
  fs::rename(project.path() / "pkg", project.path() / ".." / (project.path().filename().string() + "-moved"));
  std::tie(out, err) = apply({"pkg"});
  // The single path pkg has to expand to every record below it, since no event names the files
  // themselves.
  EXPECT_NE(out.find("Removing: " + key("pkg/a/one.py")), std::string::npos) << out;
  EXPECT_NE(out.find("Removing: " + key("pkg/b/two.py")), std::string::npos) << out;
  // Matching must stop at a path separator: "pkgs.py" starts with "pkg" but does not lie inside
  // it.
  EXPECT_TRUE(recorded("pkgs.py"));
  // lib.rs went in the earlier batch and both pkg files in this one, leaving pkgs.py.
  EXPECT_EQ(stored().size(), 1u);
  expect_consistent();
  // The folder was moved beside the project, outside the temporary directory, so it needs its own
  // removal.
  fs::remove_all(project.path() / ".." / (project.path().filename().string() + "-moved"));
}

TEST_F(LiveReindexTest, CreatedAndDeletedInOneWindowLeavesNothingAndSafeSaveKeepsTheFile) {
  project.write("src/lib.rs", kTwoFunctions);
  apply({"src/lib.rs"});
  ChangeBatch batch;
  // An editor's safe save: the new content is written aside, then renamed over the file.
  project.write("src/.lib.rs.swp", std::string(kTwoFunctions) + "\npub fn delta() {}\n");
  fs::rename(project.path() / "src/.lib.rs.swp", project.path() / "src/lib.rs");
  // The events are written by hand in the order a save and a short-lived file produce them. tmp.rs
  // is never created on disk, which is the state the batch would find after its deletion.
  collect_changes(project.path(),
                  std::vector<WatchEvent>{{EventKind::Remove, {project.path() / "src/lib.rs"}},
                                          {EventKind::Create, {project.path() / "src/lib.rs"}},
                                          {EventKind::Create, {project.path() / "tmp.rs"}},
                                          {EventKind::Remove, {project.path() / "tmp.rs"}}},
                  batch);
  const auto [out, err] = printed([&] { apply_batch(*state, batch); });
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("Re-indexing: " + key("src/lib.rs")), std::string::npos) << out;
  // The Remove event must not win over the file that now stands at the same path.
  EXPECT_EQ(out.find("Removing"), std::string::npos) << out;
  EXPECT_EQ(state->file_meta.read()->files.at(key("src/lib.rs")).hash,
            file_content_hash(project.path() / "src/lib.rs"));
  EXPECT_FALSE(recorded("tmp.rs"));
  expect_consistent();
}

TEST_F(LiveReindexTest, FailuresNeverLeaveChunksAndRecordsApart) {
  project.write("src/lib.rs", kTwoFunctions);
  apply({"src/lib.rs"});
  const std::string lib = key("src/lib.rs");

  // The model fails, then the vectors come back with the wrong length: either way the old
  // chunks go with the record (they describe content the file no longer has), and the next
  // event indexes the file afresh.
  std::string out;
  std::string err;
  // Each round breaks the model in one way, checks the cleanup, then repairs it and checks the
  // recovery.
  for (std::atomic<bool>* fault : {&model.fail, &model.wrong_length}) {
    *fault = true;
    // The comparison yields 1 or 0, giving later1 or later0. The content has to differ from the
    // indexed one, or the batch would skip the file before reaching the model.
    project.write("src/lib.rs", std::string(kTwoFunctions) + "\npub fn later" + std::to_string(fault == &model.fail) +
                                    "() {}\n");
    std::tie(out, err) = apply({"src/lib.rs"});
    // Exactly one line is expected: one file's failure is reported and does not escape from
    // apply_batch.
    EXPECT_EQ(err, "  ❌ Error processing " + lib + ": " +
                       (fault == &model.fail ? "Failed to generate embeddings: model exploded"
                                             : "Embedding dimension mismatch: expected 384, got 3") +
                       "\n");
    EXPECT_FALSE(stored().contains(lib));
    // Keeping the record would leave it naming chunks that no longer exist.
    EXPECT_FALSE(recorded("src/lib.rs"));
    expect_consistent();
    *fault = false;
    // Both rounds write the same text. In the second round it equals what the first had indexed,
    // so it is embedded again only because the failure dropped the record.
    project.write("src/lib.rs", std::string(kTwoFunctions) + "\npub fn third_change() {}\n");
    std::tie(out, err) = apply({"src/lib.rs"});
    EXPECT_EQ(err, "");
    EXPECT_TRUE(stored().contains(lib));
    expect_consistent();
  }

  // Content that is not UTF-8: its chunks and record go; restoring the old bytes indexes
  // them again (the record's old hash must not make the restored file look unchanged).
  const std::string good = project.read("src/lib.rs");
  // The bytes 0xFF and 0xFE never occur in valid UTF-8.
  project.write("src/lib.rs", "pub fn \xff\xfe() {}\n");
  std::tie(out, err) = apply({"src/lib.rs"});
  // The file counts as a change and is announced before its content turns out to be unreadable as
  // text.
  EXPECT_NE(out.find("Re-indexing: " + lib), std::string::npos);
  EXPECT_EQ(err, "  ❌ Error processing " + lib + ": stream did not contain valid UTF-8\n");
  EXPECT_FALSE(stored().contains(lib));
  expect_consistent();
  project.write("src/lib.rs", good);
  std::tie(out, err) = apply({"src/lib.rs"});
  EXPECT_EQ(err, "");
  EXPECT_TRUE(stored().contains(lib));
  expect_consistent();

  // A new folder is left to the events of its files: no batch.
  project.mkdir("newdir");
  std::tie(out, err) = apply({"newdir"});
  // Not even the header is printed when no path in the batch leads to work.
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(LiveReindexTest, OnlyFilesTheWalkerListsMakeABatch) {
  project.write("src/lib.rs", kTwoFunctions);
  project.write(".gitignore", "skipped.rs\n");
  project.mkdir(".git");
  // The same content as lib.rs, so only the ignore rule can keep it out.
  project.write("skipped.rs", kTwoFunctions);
  project.write("server.log", "a line\n");
  // The explicit length of 9 is needed because the text starts with a zero byte, where a plain C
  // string would end. The .rs name shows that the content decides here.
  project.write("data.bin.rs", std::string("\0\1\2binary", 9));
  auto [out, err] = apply({"skipped.rs", "server.log", "data.bin.rs"});
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // One listed file among two unlisted ones: the count covers only what is left after filtering.
  std::tie(out, err) = apply({"src/lib.rs", "skipped.rs", "server.log"});
  EXPECT_NE(out.find("📁 1 file change(s) detected"), std::string::npos) << out;
  EXPECT_TRUE(recorded("src/lib.rs"));
  EXPECT_FALSE(recorded("skipped.rs"));

  // A recorded file that an ignore rule now leaves out loses its chunks and record.
  project.write(".gitignore", "skipped.rs\nsrc/\n");
  // The file is still on disk with the bytes that were indexed, so neither a deletion nor a new
  // hash explains the removal, only the changed rule.
  std::tie(out, err) = apply({"src/lib.rs"});
  EXPECT_NE(out.find("  🗑️  Removing: " + key("src/lib.rs")), std::string::npos) << out;
  EXPECT_FALSE(recorded("src/lib.rs"));
  expect_consistent();
}

TEST_F(LiveReindexTest, RescanFindsWhatLostEventsHid) {
  project.write("src/lib.rs", kTwoFunctions);
  project.write("gone.py", "def gone():\n    return 0\n");
  apply({"src/lib.rs", "gone.py"});
  // From here two changes happen that no event mentions: one file appears and one disappears.
  project.write("src/new.rs", "pub fn fresh() {}\n");
  fs::remove(project.path() / "gone.py");
  ChangeBatch batch;
  collect_changes(project.path(), std::vector<WatchError>{{WatchErrorKind::QueueOverflow, "lost", {project.path()}}},
                  batch);
  ASSERT_TRUE(batch.rescan);
  // Has to run before apply_batch, since the batch holds no paths yet. Files on disk bring in
  // new.rs, and the records bring in gone.py, which a walk of the disk alone could not find.
  add_rescan_paths(*state, batch);
  const auto [out, err] = printed([&] { apply_batch(*state, batch); });
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("Re-indexing: " + key("src/new.rs")), std::string::npos) << out;
  EXPECT_NE(out.find("Removing: " + key("gone.py")), std::string::npos) << out;
  // A rescan may name every file, but the unchanged check still spares those whose content is the
  // same.
  EXPECT_EQ(out.find("Re-indexing: " + key("src/lib.rs")), std::string::npos) << out;  // unchanged
  EXPECT_EQ(std::set<std::string>({key("src/lib.rs"), key("src/new.rs")}),
            [&] {
              std::set<std::string> paths;
              for (const auto& [path, ids] : stored()) paths.insert(path);
              return paths;
            }());
  expect_consistent();
}

TEST_F(LiveReindexTest, LoopAppliesSettledChangesAndStops) {
  // Optional so that the thread can be stopped and joined at a chosen point, ahead of the checks.
  std::optional<std::jthread> loop;
  ::testing::internal::CaptureStdout();
  // The thread passes its own stop token as the first argument and keeps copies of the path and
  // the shared state.
  loop.emplace(watch_loop, project.path(), state);
  // Written again each second: the first writes may come before the root is watched.
  bool indexed = false;
  // Gives up after 20 rounds of 10 waits of 100 ms, about 20 seconds, and leaves as soon as a
  // record with chunks is on disk.
  for (int attempt = 0; attempt < 20 && !indexed; ++attempt) {
    // The attempt number changes the content each time, so a later write is never skipped as
    // unchanged.
    project.write("src/lib.rs", std::string(kTwoFunctions) + "// " + std::to_string(attempt) + "\n");
    for (int i = 0; i < 10 && !indexed; ++i) {
      std::this_thread::sleep_for(100ms);
      // Progress is read from the saved file; the existence test comes first, so nothing is loaded
      // before the first save.
      indexed = fs::exists(db_path() / "file_meta.json") && !recorded_on_disk().empty();
    }
  }
  // Joining first means that no batch is still printing or writing when the output and the stores
  // are examined.
  loop.reset();  // requests stop and joins
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Checked only after the capture has ended, so a timeout can show what the loop printed.
  ASSERT_TRUE(indexed) << out;
  EXPECT_NE(out.find("Re-indexing: " + key("src/lib.rs")), std::string::npos) << out;
  expect_consistent();
}

TEST_F(LiveReindexTest, MissingRootEndsTheLoopWithItsError) {
  ::testing::internal::CaptureStderr();
  // Runs on the test's own thread. A default stop token can never request a stop, so the call
  // returns only because the root cannot be watched.
  watch_loop(std::stop_token{}, project.path() / "missing", state);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("File watcher error: Failed to watch directory: ")) << err;
  // The message closes with the system's text for a missing path; the part between the two checks
  // is left open.
  EXPECT_TRUE(err.ends_with("No such file or directory\n")) << err;
}

}  // namespace
}  // namespace vexdig
