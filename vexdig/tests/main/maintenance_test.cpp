// The maintenance commands, run as the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "main/run_vexdig.h"
#include "test_support/temp_dir.h"

namespace {

using vexdig_test::run_vexdig;
namespace fs = std::filesystem;

// The line that list, stats and clear print under their titles, with its newline.
const std::string kRule = std::string(60, '=') + "\n";

TEST(MaintenanceTest, ListShowsTheCurrentFolderStore) {
  test_support::TempDir project;
  const auto without = run_vexdig({"-q", "list"}, {}, "", project.path());
  EXPECT_EQ(without.status, 0);
  // The output is compared whole, so without a store nothing may follow the title and the rule.
  EXPECT_EQ(without.out, "📚 Indexed Repositories\n" + kRule);

  // An empty folder of this name is enough for list to show the project, with zero chunks and zero
  // files.
  project.mkdir(".vexdig.db");
  const auto with = run_vexdig({"-q", "list"}, {}, "", project.path());
  EXPECT_EQ(with.status, 0);
  EXPECT_EQ(with.out, "📚 Indexed Repositories\n" + kRule + "\nCurrent Directory:\n   📂 " + project.path().string() +
                          "\n      0 chunks in 0 files\n");
}

TEST(MaintenanceTest, StatsOfMissingEmptyAndIncompleteStores) {
  test_support::TempDir project;
  // A folder without a store is an ordinary answer, given on standard output with status 0. A
  // folder that does not exist, checked next, is an error with status 1.
  const auto missing = run_vexdig({"-q", "stats", project.path().string()});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "❌ No database found!\n   Run vexdig index first\n");

  const auto no_folder = run_vexdig({"-q", "stats", (project.path() / "nosuch").string()});
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_EQ(no_folder.err, "Error: No such file or directory (os error 2)\n");

  // An empty store folder: the store is created in it, and it is reported as unfinished.
  const fs::path store = project.mkdir(".vexdig.db");
  const auto empty = run_vexdig({"-q", "stats"}, {}, "", project.path());
  EXPECT_EQ(empty.status, 0);
  // The size of the database depends on the files the store creates, so the output is checked up
  // to that number and again from its unit onwards.
  EXPECT_TRUE(empty.out.starts_with("📊 Database Statistics\n" + kRule + "💾 Database: " + store.string() +
                                    "\n\nVector Store:\n   Total chunks: 0\n   Total files: 0\n   Indexed: ❌ No\n"
                                    "   Dimensions: 384\n\nStorage:\n   Database size: "))
      << empty.out;
  // With no chunks there is nothing to divide by, and the average still has to be printed as 0.00.
  EXPECT_TRUE(empty.out.ends_with(" MB\n   Avg per chunk: 0.00 KB\n")) << empty.out;
  EXPECT_NE(empty.err.find("⚠️  The index is incomplete: metadata.json is missing"), std::string::npos)
      << empty.err;
}

TEST(MaintenanceTest, ClearAsksUnlessTold) {
  test_support::TempDir project;
  const std::string path = project.path().string();
  const auto missing = run_vexdig({"clear", path});
  EXPECT_EQ(missing.status, 0);
  // This run has no -q, so the start record of the log comes first, and the comparison begins
  // after the first newline. If there were no newline, npos + 1 wraps to 0 and the whole output
  // would be compared.
  EXPECT_EQ(missing.out.substr(missing.out.find('\n') + 1), "❌ No database found!\n");

  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool removed;
  };
  // A lone y in either case is accepted, with blanks around it or without a newline. The full word
  // "yes" and an empty input both cancel, so the store is removed only on that exact answer or
  // with --yes.
  const Case cases[] = {
      {{"-q", "clear", path}, " Y \n", true},        {{"-q", "clear", path}, "y", true},  // end of input ends the line
      {{"-q", "clear", path}, "yes\n", false},       {{"-q", "clear", path}, "", false},
      {{"-q", "clear", "--yes", path}, "n\n", true},  // the input is not read
  };
  const std::string header = "🗑️  Clear Database\n" + kRule + "💾 Database: " + path + "/.vexdig.db\n";
  for (const Case& c : cases) {
    // The store is written anew for each case, because a confirmed one removes it. The second file
    // lies in a subfolder, so removal has to work on a whole tree.
    project.write(".vexdig.db/metadata.json", "{}");
    project.write(".vexdig.db/fts/meta.json", "{}");
    const auto result = run_vexdig(c.args, {}, c.input);
    EXPECT_EQ(result.status, 0) << c.input;
    EXPECT_EQ(fs::exists(project.path() / ".vexdig.db"), !c.removed) << c.input;
    // Only the last case has --yes in this place; the others have the path there and must be
    // asked.
    const bool asked = c.args[2] != "--yes";
    // The question ends without a newline, and piped input is not echoed. "Cancelled." therefore
    // follows on the same line, while the removal text brings its own newline.
    const std::string question = asked ? "\n⚠️  This will delete all indexed data!\nAre you sure? (y/N): " : "";
    const std::string tail = c.removed ? "\n🔄 Removing database...\n✅ Database cleared!\n" : "Cancelled.\n";
    EXPECT_EQ(result.out, header + question + tail) << c.input;
  }
}

TEST(MaintenanceTest, DoctorChecksForReal) {
  const auto healthy = run_vexdig({"-q", "doctor"});
  EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
  EXPECT_TRUE(healthy.out.starts_with("🔍 Checking vexdig installation...\n")) << healthy.out;
  EXPECT_NE(healthy.out.find("✅ Model minilm-l6-q is downloaded\n"), std::string::npos) << healthy.out;
  EXPECT_NE(healthy.out.find("✅ Grammars loaded: Rust, Python, JavaScript, TypeScript\n"), std::string::npos);
  EXPECT_TRUE(healthy.out.ends_with("✅ All checks passed!\n")) << healthy.out;

  test_support::TempDir dir;
  dir.write("file", "x");
  // The cache path leads through a regular file, so the folder cannot be created by any user. A
  // test based on permissions would not stop root.
  const std::string unwritable = (dir.path() / "file" / "cache").string();
  const auto broken = run_vexdig({"-q", "doctor"}, {{"CORVANE_CACHE_DIR", unwritable}});
  EXPECT_EQ(broken.status, 1);
  // The message names both the cache folder and the part of its path that is in the way.
  EXPECT_NE(broken.out.find("❌ Model cache folder " + unwritable +
                            " is not writable: " + (dir.path() / "file").string() + " is not a folder\n"),
            std::string::npos)
      << broken.out;
  // A model that is not downloaded yet is a notice and not a failure, which is why the error below
  // counts 1 failed check and not 2.
  EXPECT_NE(broken.out.find("📦 Model minilm-l6-q is not downloaded yet"), std::string::npos) << broken.out;
  EXPECT_EQ(broken.out.find("All checks passed"), std::string::npos);
  EXPECT_EQ(broken.err, "Error: 1 of 4 checks failed\n");
}

TEST(MaintenanceTest, SetupFetchesTheModel) {
  // The fixture cache already holds this model, yet the downloading line is printed all the same.
  const auto cached = run_vexdig({"-q", "setup"});
  EXPECT_EQ(cached.status, 0) << cached.err;
  EXPECT_EQ(cached.out, "📦 Downloading embedding model: minilm-l6-q\n✅ Setup complete!\n");

  // Nothing cached and no hub to fetch from: the failure is the command's error.
  test_support::TempDir cache;
  // Only the cache folder is replaced. The unreachable hub set by run_vexdig stays in force, so
  // the download fails without using the network.
  const auto offline =
      run_vexdig({"-q", "setup", "--model", "bge-small"}, {{"CORVANE_CACHE_DIR", cache.path().string()}});
  EXPECT_EQ(offline.status, 1);
  EXPECT_EQ(offline.out, "📦 Downloading embedding model: bge-small\n");
  // Only the beginning is compared, as the cause that follows is not fixed here.
  EXPECT_TRUE(offline.err.starts_with("Error: Failed to initialize embedding model")) << offline.err;
}

}  // namespace
