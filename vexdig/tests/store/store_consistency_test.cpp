// Store consistency end to end: the built program killed at random moments inside every
// write path, concurrent writers, a server holding its store, copied projects, model
// changes and path forms; after each, the store must pass the consistency checker.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../main/run_vexdig.h"
#include "../server/serve_process.h"
#include "store_check.h"
#include "test_support/temp_dir.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;
using test_support::CommandResult;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using vexdig_test::run_vexdig;
using vexdig_test::store_problems;

// Drives the built vexdig binary as a child process over small generated projects, then compares
// what it left on disk and printed with what must hold. The generators give each project file a
// number and a word derived from it, so a later search can prove that a given file's content is
// present or gone. The kill tests draw a random moment, kill the process there, let the next sync
// or server start repair the store, and pass the result to store_problems. The damage tests
// restore a kept store, spoil its full-text index and expect a rebuild. A fixed order runs through
// them: edit or damage, run the program, check its output, then check the store, since a later run
// could hide what an earlier one left.
constexpr std::string_view kWaitingLine = "⏳ Waiting for another vexdig process to finish updating the index...";

// A word no other file holds, so that a search for it finds only that file's chunks.
std::string unique_word(int n) {
  // The number is written in base 26, lowest digit first, and padded with 'a' to three letters: 0
  // gives "zqaaa", 27 gives "zqbba", 1001 gives "zqnmb". Numbers up to 17575 give distinct words
  // of exactly five characters; 17576 would need a fourth letter, and the tests that cut a word
  // back out of a file take five.
  std::string word = "zq";
  for (int k = n; k > 0 || word.size() < 5; k /= 26) word += static_cast<char>('a' + k % 26);
  return word;
}

// The word stands once in the handler's comment and once in a method name, so the function and the
// class both carry it. "handler" and "value" are common to the files, for searches that should
// match broadly. The first "zq" in the text is the start of the word, which the kill tests rely on
// to read it back.
std::string python_file(int n) {
  return fmt::format("def handler_{0}(value):\n    # {1} marker\n    return value + {0}\n\n\nclass Holder{0}:\n"
                     "    def get_{1}(self):\n        return {0}\n",
                     n, unique_word(n));
}

// File n goes to folder n % 3, so file 4 is pkg1/mod4.py. Tests that edit or delete a file work
// out its path by the same formula; changing it here alone would make them create new files
// instead.
void write_project(const TempDir& project, int files) {
  for (int n = 0; n < files; ++n) project.write(fmt::format("pkg{}/mod{}.py", n % 3, n), python_file(n));
  project.write("README.md", "# Project\n\nA small project for the store tests.\n");
}

// A vexdig run that is killed after `delay` unless it ended before; gives its exit status.
int run_killed_after(const fs::path& cwd, const std::vector<std::string>& args, std::chrono::microseconds delay) {
  // The shell changes folder, which plain posix_spawn has no portable argument for, and then
  // replaces itself with vexdig through exec. The spawned pid is therefore vexdig's own; without
  // exec the kill would hit only the shell and vexdig would run on.
  std::string command = "cd '" + cwd.string() + "' && exec '" + std::string(VEXDIG_BINARY) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " > /dev/null 2>&1";
  std::vector<std::string> argv_text = {"/bin/sh", "-c", command};
  // The argument and environment pointers point into the strings of the vectors beside them, so
  // those vectors must not change or go away before the spawn.
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = serve_test::test_environment();
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp.data()), 0);
  // A delay of 0 skips the polling loop and kills at once, perhaps before the shell has become
  // vexdig. That is a valid case too: the next run then finds the store untouched.
  const auto deadline = std::chrono::steady_clock::now() + delay;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    // An early end gives the program's own exit status, or -1 if a signal ended it.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(200us);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // A run that was killed gives 128 + 9 = 137. If it ended between the last poll and the kill, it
  // is still waiting to be reaped, so its pid cannot have passed to another process and its real
  // exit status comes back.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Puts the working folder first, since nearly each test chooses one: vexdig finds the project from
// the folder it runs in.
CommandResult vexdig_in(const fs::path& cwd, std::vector<std::string> args) {
  return run_vexdig(std::move(args), {}, "", cwd);
}

// Search hits as (path, content) from the JSON document on the last line.
std::vector<std::pair<std::string, std::string>> hits_of(const CommandResult& result) {
  std::vector<std::pair<std::string, std::string>> hits;
  // A sync prints progress lines before the JSON. Starting at size - 2 steps over the newline that
  // ends the output, so the search finds the one before the last line. With no earlier newline the
  // whole output is parsed; output whose last line is not JSON makes the parse throw and fails the
  // test.
  const auto last = result.out.rfind('\n', result.out.size() - 2);
  const json document = json::parse(result.out.substr(last == std::string::npos ? 0 : last + 1));
  for (const json& hit : document["results"]) hits.emplace_back(hit["path"], hit["content"]);
  return hits;
}

// Looks through up to 50 hits and tests their text, because a search also returns chunks that are
// merely near in vector space. A hit alone proves nothing; only the word in its content does.
bool found_anywhere(const fs::path& project, const std::string& word) {
  const CommandResult result = vexdig_in(project, {"search", word, "--json", "--max-results", "50"});
  EXPECT_EQ(result.status, 0) << result.err;
  for (const auto& [path, content] : hits_of(result)) {
    if (content.find(word) != std::string::npos) return true;
  }
  return false;
}

// Gives the wall time of one undisturbed run, used as the upper bound for random kill moments. An
// ASSERT inside the body leaves only the body, so the caller goes on after a failure there.
std::chrono::microseconds time_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
}

// Whether the best hit of a search for `word` holds it.
bool found_first(const fs::path& project, const std::string& word) {
  const CommandResult result = vexdig_in(project, {"search", word, "--json"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The warning would mean that the search had fallen back to vectors, and the right chunk could
  // then come first by chance. Its absence shows that the full-text index took part in the
  // ranking.
  EXPECT_THAT(result.err, Not(HasSubstr("FTS index"))) << word;
  const auto hits = hits_of(result);
  return !hits.empty() && hits.front().second.find(word) != std::string::npos;
}

TEST(StoreKillTest, IndexKilledAnywhereThenTheNextSyncLeavesAConsistentStore) {
  TempDir project;
  write_project(project, 12);
  // The measured run also leaves a whole store, so the first killed run already has something to
  // replace.
  const auto full = time_of([&] { ASSERT_EQ(vexdig_in(project.path(), {"index", "--force"}).status, 0); });
  // A fixed seed draws the same moments on each run of the test. What the program is doing at such
  // a moment still depends on the speed of the machine.
  std::mt19937 random(27);
  for (int run = 0; run < 20; ++run) {
    // Moments spread over the whole length of a normal run reach its early and late phases alike.
    // A run that ends just before its moment is not killed, which is why the exit status is not
    // looked at.
    std::uniform_int_distribution<std::int64_t> moment(0, full.count());
    (void)run_killed_after(project.path(), {"index", "--force"}, std::chrono::microseconds(moment(random)));
    // The repair must come from an ordinary sync, with no --force, and it must also answer the
    // search it was asked for.
    const CommandResult sync = vexdig_in(project.path(), {"search", "handler", "--sync", "--json"});
    ASSERT_EQ(sync.status, 0) << "run " << run << "\n" << sync.out << sync.err;
    // The loop stops at the first fault, because the next round starts from the store this one
    // leaves and would only report the same damage again.
    ASSERT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << sync.out;
  }
}

TEST(StoreKillTest, SyncKilledAnywhereAfterEditsThenTheNextSyncLeavesAConsistentStore) {
  TempDir project;
  write_project(project, 12);
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  std::mt19937 random(2027);
  // New content takes numbers from 100 up, apart from the 0 to 11 of the project. Each round uses
  // two, 100 and 101 in the first and 138 and 139 in the last, so a word belongs to one version of
  // one file.
  int next_file = 100;
  std::vector<std::string> deleted_words;
  for (int run = 0; run < 20; ++run) {
    // Random edits: one file changed, one deleted, one renamed, one created.
    std::vector<fs::path> files;
    // The store lies inside the project folder, so its files have to be kept out of the edits.
    for (const auto& entry : fs::recursive_directory_iterator(project.path())) {
      if (entry.path().extension() == ".py" && entry.path().string().find(".vexdig.db") == std::string::npos)
        files.push_back(entry.path());
    }
    // Directory order is not specified. Sorting before the shuffle makes the seeded choice depend
    // on the file names alone, so the same seed picks the same files.
    std::sort(files.begin(), files.end());
    std::shuffle(files.begin(), files.end(), random);
    // The edits below use the first three entries. The count stays at 12, since each round deletes
    // one file and creates one.
    ASSERT_GE(files.size(), 3u);
    // Longer each time, so each change shows in the size alone.
    project.write(files[0].lexically_relative(project.path()),
                  python_file(next_file++) + std::string(static_cast<std::size_t>(run + 1), '#') + "\n");
    const std::string old_text = test_support::read_file(files[1]);
    // The word is read from the file, because a file edited or created in an earlier round no
    // longer has a number that its name tells. Five characters is the length unique_word gives.
    deleted_words.push_back(old_text.substr(old_text.find("zq"), 5));
    fs::remove(files[1]);
    // The round number keeps the new name from meeting a file renamed earlier. Content stays the
    // same, so the store must move the records to the new path without losing or doubling chunks.
    fs::rename(files[2], files[2].parent_path() / fmt::format("renamed{}.py", run));
    project.write(fmt::format("pkg{}/new{}.py", run % 3, run), python_file(next_file++));

    // The bound is a flat 1.5 seconds. Short draws stop the sync while it starts or writes; after
    // long ones it may have finished, and the next sync then has nothing left to repair.
    const auto moment = std::uniform_int_distribution<std::int64_t>(0, 1'500'000)(random);
    (void)run_killed_after(project.path(), {"search", "x", "--sync", "--json"}, std::chrono::microseconds(moment));
    // No edit lies between the killed sync and this one, so whatever this one repairs was left by
    // the kill.
    const CommandResult sync = vexdig_in(project.path(), {"search", "x", "--sync", "--json"});
    ASSERT_EQ(sync.status, 0) << sync.err;
    ASSERT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << sync.out;
  }
  // The checker compares records with each other; this last pass asks the question from outside,
  // through search, so that a chunk of a deleted file would show even if the store looked
  // coherent.
  for (const std::string& word : deleted_words) {
    bool still_on_disk = false;
    for (const auto& entry : fs::recursive_directory_iterator(project.path())) {
      if (entry.is_regular_file() && entry.path().string().find(".vexdig.db") == std::string::npos &&
          test_support::read_file(entry.path()).find(word) != std::string::npos)
        still_on_disk = true;
    }
    // A word counts as gone only if no file left in the project holds it. The store is left out of
    // that scan, since its own files may still hold old bytes.
    if (!still_on_disk) EXPECT_FALSE(found_anywhere(project.path(), word)) << word;
  }
}

// Waits (bounded) until the server's output holds `count` batch ends.
bool wait_for_batches(const serve_test::ServeProcess& serve, std::size_t count) {
  for (int i = 0; i < 100; ++i) {
    // A batch opens with a line such as "📁 1 file change(s) detected". While that line is the last
    // output, the batch has only been announced; anything printed after it lets the wait end. The
    // count runs over the server's whole output, so a second batch is waited for with 2. The
    // full-text commit may still be under way then, which is why callers go on to
    // problems_after_batch.
    if (vexdig_test::count_of(serve.out(), "📁 ") >= count && !serve.out().ends_with("detected\n")) return true;
    std::this_thread::sleep_for(50ms);
  }
  // Reached after 100 polls of 50 ms, about 5 seconds, so a batch that does not come fails the
  // test instead of hanging it.
  return false;
}

TEST(StoreKillTest, ServeKilledDuringItsFirstIndexThenARestartLeavesAConsistentStore) {
  TempDir project;
  write_project(project, 12);
  const fs::path store = project.path() / ".vexdig.db";
  // Becoming ready includes the first index, so the time from start to ready covers the writes
  // that the kills are meant to hit.
  const auto full = time_of([&] {
    TempDir logs;
    serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  });
  std::mt19937 random(31);
  for (int run = 0; run < 8; ++run) {
    // Each round begins without a store. Otherwise the second server would find the work done and
    // the kill would not land in a first index.
    fs::remove_all(store);
    std::uniform_int_distribution<std::int64_t> moment(0, full.count());
    (void)run_killed_after(project.path(),
                           {"serve", project.path().string(), "--port", std::to_string(serve_test::free_port())},
                           std::chrono::microseconds(moment(random)));
    // Declared before the server so that it is destroyed after it: the output folder must outlive
    // the process writing to it.
    TempDir logs;
    serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
    ASSERT_TRUE(serve.wait_ready()) << "run " << run << "\n" << serve.out() << serve.err();
    // Checked as soon as the server says it is ready, with no polling: readiness promises a store
    // that is already repaired.
    ASSERT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << serve.out();
    // Round n looks for file n, so the eight rounds also confirm eight different files; a
    // consistent but half-filled store would fail here.
    EXPECT_TRUE(found_anywhere(project.path(), unique_word(run))) << "run " << run;
  }
}

TEST(StoreKillTest, ServeKilledDuringBatchesThenARestartLeavesAConsistentStore) {
  TempDir project;
  write_project(project, 9);
  std::mt19937 random(5);
  std::vector<std::string> deleted_words;
  // The server of one round is killed when the round's scope ends, and the start in the next round
  // is the restart under test. The checks at the top of the loop therefore judge the kill of the
  // round before.
  for (int run = 0; run < 10; ++run) {
    TempDir logs;
    const std::uint16_t port = serve_test::free_port();
    serve_test::ServeProcess serve(project.path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
    ASSERT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << serve.out();
    std::this_thread::sleep_for(300ms);  // the watcher is registered
    // From the second round on, the victim is the file that the round before rewrote: round 2
    // writes number 202 to pkg0/mod3.py and round 3 deletes it. The deletion thus falls on a file
    // whose own update may have been cut off by the kill.
    const fs::path victim = project.path() / fmt::format("pkg{}/mod{}.py", run % 3, run);
    if (fs::exists(victim)) {
      const std::string text = test_support::read_file(victim);
      deleted_words.push_back(text.substr(text.find("zq"), 5));
      fs::remove(victim);
    }
    // The three edits of a round, a delete, a change and a new file, come close together so that
    // one batch may hold them all. Numbers from 200 and from 300 keep their words apart.
    project.write(fmt::format("pkg{}/mod{}.py", (run + 1) % 3, run + 1),
                  python_file(200 + run) + std::string(static_cast<std::size_t>(run + 1), '#') + "\n");
    project.write(fmt::format("pkg{}/later{}.py", run % 3, run), python_file(300 + run));
    // Killed somewhere between the debounce and a while after the batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(250, 700)(random)));
  }
  // One more start, with no edit after it, repairs what the kill of the tenth round left.
  TempDir logs;
  const std::uint16_t port = serve_test::free_port();
  serve_test::ServeProcess serve(project.path(), port, logs.path());
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  EXPECT_THAT(store_problems(project.path()), IsEmpty()) << serve.out();
  httplib::Client client("127.0.0.1", port);
  client.set_default_headers(serve_test::host_header(port));
  for (const std::string& word : deleted_words) {
    // Asked of the server and not of a new command, so the check covers what the running process
    // answers from. Other hits are expected, since the nearest chunks come back anyway; only the
    // deleted word in their text is a fault.
    const auto answer = client.Post("/search", json{{"query", word}, {"limit", 100}}.dump(), "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    for (const json& hit : json::parse(answer->body)["results"]) {
      EXPECT_EQ(hit["content"].get<std::string>().find(word), std::string::npos) << word << " in " << hit["path"];
    }
  }
}

TEST(StoreServeTest, SearchesDuringLiveEditsAllAnswerFromABuiltIndex) {
  TempDir project;
  TempDir logs;
  write_project(project, 9);
  const std::uint16_t port = serve_test::free_port();
  serve_test::ServeProcess serve(project.path(), port, logs.path());
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  // Written by the test's thread and read by the editor's, hence atomic. Until the join below,
  // only EXPECT is used: an ASSERT would return and destroy a thread that was not joined, which
  // ends the whole test program.
  std::atomic<bool> searching{true};
  std::thread editor([&] {
    for (int round = 0; searching && round < 40; ++round) {
      for (int n = 0; n < 5; ++n) {
        // Each round rewrites the same five files with fresh numbers, 400 to 404 in the first and
        // 405 to 409 in the second, and pads them by the round, so no save repeats earlier
        // content.
        project.write(fmt::format("pkg{}/mod{}.py", n % 3, n), python_file(400 + round * 5 + n) +
                                                                   std::string(static_cast<std::size_t>(round), '#'));
      }
      std::this_thread::sleep_for(500ms);
    }
  });
  std::vector<std::future<std::vector<int>>> clients;
  // Eight clients with a connection object each send 100 searches, and the 10 ms pauses stretch
  // each client over at least a second of edits.
  for (int c = 0; c < 8; ++c) {
    clients.push_back(std::async(std::launch::async, [&] {
      httplib::Client client("127.0.0.1", port);
      client.set_default_headers(serve_test::host_header(port));
      std::vector<int> statuses;
      for (int i = 0; i < 100; ++i) {
        const auto answer = client.Post("/search", R"({"query":"handler value"})", "application/json");
        // No HTTP answer at all is stored as -1, so a dropped connection fails the comparison with
        // 200 just as an error status does.
        statuses.push_back(answer ? answer->status : -1);
        std::this_thread::sleep_for(10ms);
      }
      return statuses;
    }));
  }
  std::size_t answered = 0;
  for (auto& client : clients) {
    for (const int status : client.get()) {
      EXPECT_EQ(status, 200);
      ++answered;
    }
  }
  // Cleared before the join, or the editor would go on through its 40 rounds, about 20 seconds. It
  // can still take one 500 ms pause to notice.
  searching = false;
  editor.join();
  EXPECT_EQ(answered, 800u);
  // Without a finished batch the 800 good answers would say nothing about searching while the
  // index changes.
  EXPECT_GE(vexdig_test::count_of(serve.out(), "  ✅ Index updated"), 1u) << serve.out();
}

TEST(StoreWriterTest, TwoSyncsAtOnceBothFinishOneAfterTheOther) {
  TempDir project;
  write_project(project, 9);
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  // Files 0, 2, 4, 6 and 8 change, which gives the five that are counted below.
  for (int n = 0; n < 9; n += 2) project.write(fmt::format("pkg{}/mod{}.py", n % 3, n), python_file(n + 50));
  // Both start with the same pending work. If the second planned its updates before waiting for
  // the first, it would add the files again and the count below would exceed five.
  auto first = std::async(std::launch::async, [&] { return vexdig_in(project.path(), {"search", "x", "--sync"}); });
  auto second = std::async(std::launch::async, [&] { return vexdig_in(project.path(), {"search", "x", "--sync"}); });
  const CommandResult a = first.get();
  const CommandResult b = second.get();
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(b.status, 0) << b.err;
  // One of them synced the five files; the other found them done.
  EXPECT_EQ(vexdig_test::count_of(a.out + b.out, "  📝 "), 5u) << a.out << b.out;
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
}

TEST(StoreWriterTest, ASecondWriterWaitsWithOneLine) {
  TempDir project;
  write_project(project, 3);
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  // A writer that holds the lock for two seconds.
  const fs::path lock = project.path() / ".vexdig.db" / "writer.lock";
  std::thread holder([&] {
    (void)test_support::run_command({"flock", lock.string(), "sleep", "2"});
  });
  // Time for the flock command to take the lock. The sync then starts with well over a second of
  // the hold left and has to wait.
  std::this_thread::sleep_for(300ms);
  // Gives the sync a change to write once the lock is free.
  project.write("pkg0/mod0.py", python_file(77));
  const CommandResult sync = vexdig_in(project.path(), {"search", "x", "--sync"});
  holder.join();
  EXPECT_EQ(sync.status, 0);
  // Exactly one, so the message must not be repeated while the wait goes on.
  EXPECT_EQ(vexdig_test::count_of(sync.err, std::string(kWaitingLine)), 1u) << sync.err;
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
}

TEST(StoreWriterTest, AServedStoreIsNeitherReplacedNorCleared) {
  TempDir project;
  TempDir logs;
  write_project(project, 4);
  const std::uint16_t port = serve_test::free_port();
  {
    // The inner scope ends the server before the commands at the end of the test, which need the
    // store to be free.
    serve_test::ServeProcess serve(project.path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
    const std::string in_use = "The store at " + (project.path() / ".vexdig.db").string() +
                               " is in use by a running vexdig serve; stop the server before removing or rebuilding "
                               "it.";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"index", "--force"}, std::vector<std::string>{"clear", "--yes"}}) {
      const CommandResult refused = vexdig_in(project.path(), args);
      EXPECT_EQ(refused.status, 1) << args[0];
      EXPECT_THAT(refused.err, HasSubstr(in_use)) << args[0];
      // An exit status of 1 could also follow a removal stopped halfway, so the database file
      // itself is looked for.
      EXPECT_TRUE(fs::exists(project.path() / ".vexdig.db" / "data.mdb"));
    }
    httplib::Client client("127.0.0.1", port);
    client.set_default_headers(serve_test::host_header(port));
    // The server must still answer after both refusals, which shows that the attempts took nothing
    // from under it.
    const auto search = client.Post("/search", R"({"query":"handler"})", "application/json");
    ASSERT_TRUE(search);
    EXPECT_EQ(search->status, 200) << search->body;
    // A sync runs beside the server.
    project.write("pkg0/mod0.py", python_file(88));
    EXPECT_EQ(vexdig_in(project.path(), {"search", "x", "--sync"}).status, 0);
  }
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
  // The two commands refused before now succeed, so the refusal depended on the running server and
  // left no lasting mark in the store.
  EXPECT_EQ(vexdig_in(project.path(), {"index", "--force"}).status, 0);
  EXPECT_EQ(vexdig_in(project.path(), {"clear", "--yes"}).status, 0);
  EXPECT_FALSE(fs::exists(project.path() / ".vexdig.db"));
}

TEST(StoreRepairTest, ACopiedProjectAndAChangedModelBecomeConsistentStores) {
  TempDir parent;
  const fs::path original = parent.mkdir("p");
  for (int n = 0; n < 4; ++n) parent.write(fmt::format("p/m{}.py", n), python_file(n));
  ASSERT_EQ(vexdig_in(original, {"index"}).status, 0);
  // The copy takes the store along, with records made for files under the original folder. The
  // sync in the copy must end with paths of the copy only.
  ASSERT_EQ(test_support::run_command({"cp", "-a", original.string(), (parent.path() / "q").string()}).status, 0);
  const fs::path copy = parent.path() / "q";
  const CommandResult sync = vexdig_in(copy, {"search", "handler", "--sync", "--json"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_THAT(store_problems(copy), IsEmpty());
  // The original still exists, so a hit with its path would open a real file of the wrong project
  // and go unnoticed without this check.
  for (const auto& [path, content] : hits_of(sync)) EXPECT_TRUE(path.starts_with(copy.string())) << path;

  // file_meta.json made for another model: the old chunks go before every file is added again.
  const fs::path records = copy / ".vexdig.db" / "file_meta.json";
  std::string text = test_support::read_file(records);
  // The quoted name is 13 characters long, 11 letters, digits and dashes plus the two quotes. If
  // the name is not in the file, replace throws and the test fails rather than going on with
  // unchanged records.
  text.replace(text.find("\"minilm-l6-q\""), 13, "\"bge-small\"");
  { std::ofstream(records, std::ios::binary) << text; }
  const CommandResult resynced = vexdig_in(copy, {"search", "handler", "--sync"});
  EXPECT_THAT(resynced.out, HasSubstr("⚠️  Model changed (bge-small -> minilm-l6-q), full re-index required"));
  EXPECT_THAT(store_problems(copy), IsEmpty());
  const CommandResult stats = vexdig_in(copy, {"stats"});
  // Four, not eight: the records under the old model must not be counted beside the new ones.
  EXPECT_THAT(stats.out, HasSubstr("   Total files: 4\n"));
}

TEST(StorePathTest, OnePathFormWhereverTheCommandRuns) {
  TempDir parent;
  const fs::path project = parent.mkdir("tiny");
  parent.write("tiny/py/a.py", python_file(1));
  parent.write("tiny/py/b.py", python_file(2));
  parent.write("tiny/js/x.js", "function shown_x() {\n  return 1;\n}\n");
  // Indexed from the parent folder under a relative name, searched from inside.
  ASSERT_EQ(vexdig_in(parent.path(), {"index", "tiny"}).status, 0);
  // The filter is given relative to the project, while the stored paths are absolute.
  const auto before = hits_of(vexdig_in(project, {"search", "handler", "--json", "--filter-path", "py/"}));
  ASSERT_FALSE(before.empty());
  parent.write("tiny/py/b.py", python_file(3) + "# changed\n");
  // This sync runs from another folder than the index did. If it formed paths differently, the
  // changed b.py would appear under a second name and the two sets would differ.
  const auto after = hits_of(vexdig_in(project, {"search", "handler", "--sync", "--json", "--filter-path", "py/"}));
  // Sets, because several chunks of one file give the same path more than once, and the number of
  // chunks may change with the edit.
  std::set<std::string> files_before;
  std::set<std::string> files_after;
  for (const auto& hit : before) files_before.insert(hit.first);
  for (const auto& hit : after) files_after.insert(hit.first);
  EXPECT_EQ(files_before, files_after);
  for (const auto& [path, content] : after) EXPECT_TRUE(path.starts_with(project.string() + "/py/")) << path;
  EXPECT_THAT(store_problems(project), IsEmpty());
}

TEST(StoreFileTest, AFileNameThatIsNotUtf8AndAnUnreadableFileStayUpToDate) {
  TempDir project;
  write_project(project, 2);
  // The byte 0xff cannot occur in UTF-8, so the name has to survive being recorded and compared
  // without turning into a different one.
  project.write("odd_\xff.py", python_file(5));
  const fs::path locked = project.write("locked.py", python_file(6));
  fs::permissions(locked, fs::perms::none);
  // An unprivileged user, for whom the file is truly unreadable.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  fs::permissions(project.path(), fs::perms::all);
  // Lets the unprivileged user read the project and create the store in it. It also opens
  // locked.py again, so the permissions are taken away once more on the next line; swapping the
  // two would leave a readable file.
  ASSERT_EQ(test_support::run_command({"chmod", "-R", "a+rwX", project.path().string()}).status, 0);
  fs::permissions(locked, fs::perms::none);
  // Goes past vexdig_in because setpriv has to stand before the binary. The environment names the
  // prepared model cache, and HF_ENDPOINT is a loopback address, so a fetch through it would not
  // leave the machine.
  auto as_user = [&](std::vector<std::string> command) {
    std::vector<std::string> args = as_nobody;
    args.push_back(VEXDIG_BINARY);
    args.insert(args.end(), command.begin(), command.end());
    test_support::CommandOptions options;
    options.cwd = project.path();
    options.env = {{"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE}, {"HF_ENDPOINT", "http://127.0.0.1:9"},
                   {"NO_COLOR", "1"}};
    return test_support::run_command(args, options);
  };
  const CommandResult index = as_user({"index"});
  ASSERT_EQ(index.status, 0) << index.out << index.err;
  // Nothing has changed since the index run. A file that cannot be read, or whose name does not
  // match its record, would otherwise show up as new work on each sync.
  EXPECT_THAT(as_user({"search", "handler", "--sync"}).out, HasSubstr("  ✅ Already up to date"));
  // A changed file beside them: the second sync after it finds nothing to do.
  project.write("pkg0/mod0.py", python_file(9) + "# changed\n");
  const auto sync = [&] { return as_user({"search", "handler", "--sync"}); };
  const CommandResult first = sync();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_THAT(first.out, HasSubstr("file(s) synced"));
  const CommandResult second = sync();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("  ✅ Already up to date")) << second.out;
  // The checker compares records with the files on disk, so the file is made readable to its owner
  // before it runs.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
}

// The full-text index: built by index, kept in step by sync and serve, rebuilt when found
// out of step. The fixture model's vectors are random, so a word's chunk comes first only
// through the full-text half of the search.

constexpr std::string_view kBuildingLine = "🔄 Building full-text search index...";

// The store's problems once a server's batch has ended: polled for up to 10 s, since its
// full-text commit comes after the batch's last line.
std::vector<std::string> problems_after_batch(const fs::path& root) {
  // A store without faults returns after this first check. Otherwise the last result is returned,
  // so a fault that stays is reported with its full text and not merely as a timeout.
  std::vector<std::string> problems = store_problems(root);
  for (int i = 0; i < 100 && !problems.empty(); ++i) {
    std::this_thread::sleep_for(100ms);
    problems = store_problems(root);
  }
  return problems;
}

TEST(StoreTextIndexTest, IndexBuildsItAndSearchRanksByIt) {
  TempDir project;
  write_project(project, 6);
  const CommandResult index = vexdig_in(project.path(), {"index"});
  ASSERT_EQ(index.status, 0) << index.err;
  const auto inserted = index.out.find("✅ Inserted ");
  ASSERT_NE(inserted, std::string::npos) << index.out;
  // "✅ Inserted " is 13 bytes, three for the sign and ten for the rest, so the number starts at
  // inserted + 13 and runs to the next space. The built line must then name the same number: one
  // document for each inserted chunk.
  const std::string count = index.out.substr(inserted + 13, index.out.find(' ', inserted + 13) - inserted - 13);
  EXPECT_THAT(index.out, HasSubstr("\n\n" + std::string(kBuildingLine) + "\n✅ FTS index built (" + count +
                                   " documents)\n✅ Index built in "));
  // An index run reports the build on standard output. On standard error the same words mark a
  // rebuild or a fallback, which a fresh index must not need.
  EXPECT_THAT(index.err, Not(HasSubstr("FTS"))) << index.err;
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
  for (int n = 0; n < 6; ++n) EXPECT_TRUE(found_first(project.path(), unique_word(n))) << n;

  // --vector-only leaves the full-text index alone; a missing or damaged one is a warning.
  const fs::path meta = project.path() / ".vexdig.db" / "fts" / "meta.json";
  // Without meta.json the index cannot be opened, while its other files stay in place. The same
  // folder then serves for the missing and for the damaged case.
  fs::rename(meta, meta.string() + ".away");
  const CommandResult vectors = vexdig_in(project.path(), {"search", unique_word(1), "--vector-only", "--json"});
  EXPECT_EQ(vectors.status, 0);
  EXPECT_EQ(vectors.err, "");
  const std::string warning = "⚠️  FTS index not found, using vector-only search\n";
  const CommandResult missing = vexdig_in(project.path(), {"search", unique_word(1), "--json"});
  EXPECT_EQ(missing.status, 0);
  // Compared as a whole, so a missing index gives the warning alone; the explanation that follows
  // it is kept for a damaged one.
  EXPECT_EQ(missing.err, warning);
  { std::ofstream(meta, std::ios::binary) << "{ damaged"; }
  const CommandResult damaged = vexdig_in(project.path(), {"search", unique_word(1), "--json"});
  EXPECT_EQ(damaged.status, 0);
  EXPECT_THAT(damaged.err, HasSubstr(warning + "   The full-text index at \"")) << damaged.err;
  EXPECT_THAT(damaged.err, HasSubstr("\" is damaged: its file meta.json holds data that does not decode. The next update "
                                     "(vexdig search --sync, vexdig serve) rebuilds it.\n"))
      << damaged.err;
  // The vector half still answers, so damage costs ranking and not the search itself.
  EXPECT_FALSE(hits_of(damaged).empty());
}

TEST(StoreTextIndexTest, SyncKeepsItInStepAndAnUnchangedSyncWritesNothing) {
  TempDir project;
  write_project(project, 6);
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  project.write("pkg0/mod0.py", python_file(40));
  fs::remove(project.path() / "pkg1/mod1.py");
  project.write("pkg2/new.py", python_file(41));
  const CommandResult sync = vexdig_in(project.path(), {"search", "x", "--sync", "--json"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  // The building line would mean that the index was thrown away and made again; three changed
  // files must be applied to the one that is there.
  EXPECT_THAT(sync.err, Not(HasSubstr(std::string(kBuildingLine))));
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
  EXPECT_FALSE(found_anywhere(project.path(), unique_word(0)));
  EXPECT_FALSE(found_anywhere(project.path(), unique_word(1)));
  EXPECT_TRUE(found_first(project.path(), unique_word(40)));
  EXPECT_TRUE(found_first(project.path(), unique_word(41)));

  const fs::path meta = project.path() / ".vexdig.db" / "fts" / "meta.json";
  // A commit shows in this file, which carries the opstamp and the payload, so equal bytes before
  // and after mean that the unchanged sync committed nothing.
  const std::string before = test_support::read_file(meta);
  const CommandResult again = vexdig_in(project.path(), {"search", "x", "--sync"});
  EXPECT_THAT(again.out, HasSubstr("  ✅ Already up to date"));
  EXPECT_EQ(test_support::read_file(meta), before);
}

TEST(StoreTextIndexTest, AMissingOrOldIndexIsRebuiltByTheNextWrite) {
  TempDir project;
  write_project(project, 4);
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  const fs::path folder = project.path() / ".vexdig.db" / "fts";
  // Shared by the three cases. No project file is edited in between, so the sync must notice the
  // state of the index itself and not merely pass by it while updating files.
  const auto expect_rebuilt = [&](const CommandResult& result, const std::string& what) {
    EXPECT_EQ(result.status, 0) << what << result.err;
    EXPECT_THAT(result.err, HasSubstr(std::string(kBuildingLine) + "\n✅ FTS index built (")) << what;
    EXPECT_THAT(store_problems(project.path()), IsEmpty()) << what;
    EXPECT_TRUE(found_first(project.path(), unique_word(2))) << what;
  };

  fs::remove_all(folder);
  expect_rebuilt(vexdig_in(project.path(), {"search", "x", "--sync"}), "deleted folder");

  // An index of a vexdig that recorded no sequence.
  json meta = json::parse(test_support::read_file(folder / "meta.json"));
  // The payload is where the index records the store's change sequence. Without it nothing tells
  // whether the two are in step, so a rebuild is the only answer.
  meta.erase("payload");
  { std::ofstream(folder / "meta.json", std::ios::binary) << meta.dump(2); }
  expect_rebuilt(vexdig_in(project.path(), {"search", "x", "--sync"}), "no payload");

  // An index whose fields are not the store's: removed and built again.
  meta = json::parse(test_support::read_file(folder / "meta.json"));
  // Still valid JSON, and the index may open, but its text would be split by other rules than the
  // store's.
  meta["schema"][1]["options"]["indexing"]["tokenizer"] = "raw";
  { std::ofstream(folder / "meta.json", std::ios::binary) << meta.dump(2); }
  expect_rebuilt(vexdig_in(project.path(), {"search", "x", "--sync"}), "another schema");

  // A server's start checks it too.
  fs::remove_all(folder);
  {
    TempDir logs;
    serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
    EXPECT_THAT(serve.err(), HasSubstr(std::string(kBuildingLine)));
  }
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
}

TEST(StoreTextIndexTest, ServeBatchesKeepItInStep) {
  TempDir project;
  TempDir logs;
  write_project(project, 4);
  {
    serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
    ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
    // On standard error this line marks a rebuild, as in the test above; a server's first index
    // must not look like one.
    EXPECT_THAT(serve.err(), Not(HasSubstr(std::string(kBuildingLine))));
    std::this_thread::sleep_for(300ms);  // the watcher is registered
    // The file keeps word 0 and gains word 60, so the batch has to replace the file's documents
    // without leaving the old ones beside the new.
    project.write("pkg0/mod0.py", python_file(0) + "\n\n" + python_file(60));
    ASSERT_TRUE(wait_for_batches(serve, 1)) << serve.out();
    ASSERT_THAT(problems_after_batch(project.path()), IsEmpty());
    fs::remove(project.path() / "pkg1/mod1.py");
    // The count covers the server's whole output, so the second batch is awaited as 2.
    ASSERT_TRUE(wait_for_batches(serve, 2)) << serve.out();
    ASSERT_THAT(problems_after_batch(project.path()), IsEmpty());
  }
  // Searched after the server is gone, so the answer comes from what its batches committed to
  // disk.
  EXPECT_TRUE(found_first(project.path(), unique_word(60)));
  EXPECT_FALSE(found_anywhere(project.path(), unique_word(1)));
}

TEST(StoreTextIndexTest, SyncsBesideAServersBurstsOfSavesAllFinishInStep) {
  TempDir project;
  TempDir logs;
  write_project(project, 6);
  serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  std::this_thread::sleep_for(300ms);  // the watcher is registered
  for (int round = 0; round < 4; ++round) {
    // Each round's files differ in size, so each change shows in the size alone.
    for (int n = 0; n < 6; ++n) {
      project.write(fmt::format("pkg{}/mod{}.py", n % 3, n),
                    python_file(500 + round * 6 + n) + std::string(static_cast<std::size_t>(round), '\n'));
    }
    // The pause grows from 200 to 500 ms over the rounds, so the syncs meet the server at
    // different points of its work. Each must wait its turn or find the work done, and exit with
    // 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + 100 * round));  // into the batch
    const CommandResult sync = vexdig_in(project.path(), {"search", "x", "--sync"});
    ASSERT_EQ(sync.status, 0) << sync.err;
  }
  // The store can look consistent between two queued batches, so polling at once could stop too
  // early.
  std::this_thread::sleep_for(1500ms);  // the batches still queued
  EXPECT_THAT(problems_after_batch(project.path()), IsEmpty()) << serve.out() << serve.err();
  // The number is 520, the content that the last round gave to pkg2/mod2.py; an earlier version of
  // that file would not hold the word.
  EXPECT_TRUE(found_first(project.path(), unique_word(500 + 3 * 6 + 2)));
}


// Damage to the full-text index: every write rebuilds it from the chunk records in the
// same run, in words, and the searches after it rank by it again.

struct TextIndexDamage {
  // Printed with each failed expectation, since many cases share one test body.
  std::string name;
  // Receives the path of the fts folder. It may change files inside or put something else in the
  // folder's place.
  std::function<void(const fs::path& folder)> apply;
};

// The first file of the index folder whose name ends with `suffix`.
fs::path index_file(const fs::path& folder, std::string_view suffix) {
  // Sorted so that several segments give the same choice whatever the directory order. With no
  // match the test is marked failed, and a path that does not exist is returned, because an ASSERT
  // cannot be used in a function that returns a value.
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().ends_with(suffix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  if (found.empty()) ADD_FAILURE() << "no file " << suffix << " in " << folder;
  return found.empty() ? folder / "missing" : found.front();
}

void overwrite_bytes(const fs::path& file, std::size_t offset, const std::string& bytes) {
  // Opening for reading as well as writing keeps the existing bytes; writing alone would empty the
  // file first. Offset plus length must stay within the file, or it grows and the case tests
  // another kind of damage.
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  stream.seekp(static_cast<std::streamoff>(offset));
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void edit_meta(const fs::path& folder, const std::function<void(json&)>& change) {
  // The result is well-formed JSON again, so these cases test what the index makes of wrong
  // values, not of text it cannot parse.
  json meta = json::parse(test_support::read_file(folder / "meta.json"));
  change(meta);
  std::ofstream(folder / "meta.json", std::ios::binary | std::ios::trunc) << meta.dump(2);
}

std::vector<TextIndexDamage> text_index_damages() {
  std::vector<TextIndexDamage> table;
  // Deletion files exist only because the fixture syncs an edit after indexing; without that sync
  // the .del cases would find no file.
  for (const std::string kind : {".term", ".idx", ".pos", ".store", ".fieldnorm", ".fast", ".del"}) {
    // Captured by value, as are the closures built from it: they run long after the loop variable
    // is gone.
    const auto file = [kind](const fs::path& folder) { return index_file(folder, kind); };
    table.push_back({kind + " truncated", [file](const fs::path& f) { fs::resize_file(file(f), fs::file_size(file(f)) / 2); }});
    table.push_back({kind + " zeroed", [file](const fs::path& f) {
                       // A file of 10000 bytes loses 4096 from offset 2500, one of 100 bytes loses
                       // 50 from offset 25. The range ends by three quarters of the file, so its
                       // length and its last part stay as they were.
                       const std::size_t size = fs::file_size(file(f));
                       overwrite_bytes(file(f), size / 4, std::string(std::min<std::size_t>(4096, size / 2), '\0'));
                     }});
    table.push_back({kind + " flipped", [file](const fs::path& f) {
                       // Inverting the bits changes each byte for certain, where writing zeros
                       // could leave zeros as they were. In a file under 32 bytes fewer than 16
                       // are taken, 10 of a 20-byte file, so the write does not lengthen it.
                       const fs::path path = file(f);
                       std::string middle = test_support::read_file(path).substr(fs::file_size(path) / 2, 16);
                       for (char& c : middle) c = static_cast<char>(~c);
                       overwrite_bytes(path, fs::file_size(path) / 2, middle);
                     }});
    table.push_back({kind + " deleted", [file](const fs::path& f) { fs::remove(file(f)); }});
    table.push_back({kind + " footer overwritten", [file](const fs::path& f) {
                       overwrite_bytes(file(f), fs::file_size(file(f)) - 12, std::string(12, 'x'));
                     }});
  }
  const auto meta_text = [](std::string text) {
    return [text](const fs::path& f) { std::ofstream(f / "meta.json", std::ios::binary | std::ios::trunc) << text; };
  };
  // Cases outside the segment files: a meta.json that does not parse, one that parses but
  // disagrees with the segments or the store, and obstacles where a file or folder is expected.
  // The opstamp case takes the largest 64-bit value, 18446744073709551615, after which adding one
  // wraps to 0.
  table.insert(table.end(), {
      {"meta.json truncated",
       [](const fs::path& f) { fs::resize_file(f / "meta.json", fs::file_size(f / "meta.json") / 2); }},
      {"meta.json empty", meta_text("")},
      {"meta.json an open brace", meta_text("{")},
      {"meta.json random bytes", meta_text(std::string("\x8f\x01\xfe{\"\x00zz\x13", 10) + std::string(200, '\x9c'))},
      {"meta.json an unknown segment",
       [](const fs::path& f) {
         edit_meta(f, [](json& meta) { meta["segments"][0]["segment_id"] = "0123456789abcdef0123456789abcdef"; });
       }},
      {"meta.json a wrong max_doc",
       [](const fs::path& f) {
         edit_meta(f, [](json& meta) { meta["segments"][0]["max_doc"] = meta["segments"][0]["max_doc"].get<int>() + 7; });
       }},
      {"meta.json the last opstamp",
       [](const fs::path& f) { edit_meta(f, [](json& meta) { meta["opstamp"] = std::uint64_t{18446744073709551615u}; }); }},
      {"meta.json a payload above the store's sequence",
       [](const fs::path& f) { edit_meta(f, [](json& meta) { meta["payload"] = "99999"; }); }},
      {".managed.json random bytes", [](const fs::path& f) {
         std::ofstream(f / ".managed.json", std::ios::binary | std::ios::trunc) << "\x01\x02[\"zz" << std::string(64, '\xee');
       }},
      {"the writer lock a folder", [](const fs::path& f) {
         // A folder under the lock's name cannot be opened for writing as a file, so a rebuild has
         // to clear it away before it can take the lock.
         fs::remove(f / ".kerrix-writer.lock");
         fs::create_directory(f / ".kerrix-writer.lock");
       }},
      {"fts a plain file", [](const fs::path& f) {
         // A path below a plain file cannot be opened or created, so the rebuild must remove the
         // file first.
         fs::remove_all(f);
         std::ofstream(f, std::ios::binary) << "not a folder";
       }},
  });
  return table;
}

// Runs `body(n)` for n in [0, count) on threads of their own; returns when all have ended.
void in_parallel(int count, const std::function<void(int)>& body) {
  // Joining before the return is what lets a body refer to the caller's local variables. A failed
  // ASSERT in a body ends only the function it stands in, and the other threads go on.
  std::vector<std::thread> threads;
  for (int n = 0; n < count; ++n) threads.emplace_back(body, n);
  for (std::thread& thread : threads) thread.join();
}

// Indexing is slow, so the stores are prepared once and each case starts from a copy. Only the
// store is put back between cases; project files keep the edits of earlier ones, so a test must
// not assume that pkg0/mod0.py matches the restored records.
class TextIndexDamageTest : public ::testing::Test {
 protected:
  // Projects of their own for the cases that run at once, each indexed and then synced once
  // (so that its index has deletes) with its store kept aside; the first one for the tests of
  // one case.
  static constexpr int kProjects = 3;
  // The vector is complete before the threads start, and each thread touches only its own project.
  // project_ merely borrows the first.
  static void SetUpTestSuite() {
    projects_ = new std::vector<std::unique_ptr<TempDir>>;
    for (int n = 0; n < kProjects; ++n) projects_->push_back(std::make_unique<TempDir>());
    in_parallel(kProjects, [](int n) { prepare(*(*projects_)[n]); });
    project_ = projects_->front().get();
  }
  // The edit to mod1.py makes the sync replace documents, which leaves deletions in the index. The
  // copy is taken only after the checker has passed, so a fault found later comes from the damage
  // or its repair.
  static void prepare(const TempDir& project) {
    write_project(project, 6);
    ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
    project.write("pkg1/mod1.py", python_file(1) + "# changed once\n");
    ASSERT_EQ(vexdig_in(project.path(), {"search", "x", "--sync"}).status, 0);
    ASSERT_THAT(store_problems(project.path()), IsEmpty());
    fs::copy(store(project), project.path() / "pristine.db", fs::copy_options::recursive);
  }
  // Deleting the vector removes the project folders; the borrowed pointer is cleared first so that
  // it does not outlive them.
  static void TearDownTestSuite() {
    project_ = nullptr;
    delete projects_;
    projects_ = nullptr;
  }
  // The default argument is evaluated at each call, so it may be left out only between the suite's
  // setup and teardown.
  static fs::path store(const TempDir& project = *project_) { return project.path() / ".vexdig.db"; }
  // The kept store with its full-text index damaged.
  static void damage(const TextIndexDamage& how, const TempDir& project = *project_) {
    // Removed as a whole first, because a recursive copy without an overwrite option fails on
    // files that exist, and because leftovers such as fts.damaged would carry over into the next
    // case. No process may be using the store at this point.
    fs::remove_all(store(project));
    fs::copy(project.path() / "pristine.db", store(project), fs::copy_options::recursive);
    how.apply(store(project) / "fts");
  }
  // Runs `check` for every case, as many at once as there are projects, each on a project of
  // its own; `check` gets the case's place in `cases`.
  static void for_each_damage(const std::vector<TextIndexDamage>& cases,
                              const std::function<void(const TextIndexDamage&, int, const TempDir&)>& check) {
    // Each i is handed out once by the atomic increment, so a thread that finishes early takes the
    // next case. The project belongs to the thread and not to the case, which keeps two cases from
    // sharing a store at the same time.
    std::atomic<std::size_t> next{0};
    in_parallel(kProjects, [&](int n) {
      for (std::size_t i = next++; i < cases.size(); i = next++) check(cases[i], static_cast<int>(i), *(*projects_)[n]);
    });
  }

  // Held by pointer so that the folders are removed in the suite's teardown and not at program
  // exit. The unique_ptr elements keep each project at a fixed address, which project_ needs.
  static inline std::vector<std::unique_ptr<TempDir>>* projects_ = nullptr;
  // The first of projects_, not owned; null outside the suite's setup and teardown.
  static inline TempDir* project_ = nullptr;
};

TEST_F(TextIndexDamageTest, EveryWriteRebuildsADamagedIndexAndSearchesRankByItAgain) {
  for_each_damage(text_index_damages(), [](const TextIndexDamage& how, int place, const TempDir& project) {
    // Each case writes its own number, 1001 for the first and 1002 for the second, so an earlier
    // case on the same project cannot supply the word that is searched for.
    const int edit = 1001 + place;
    damage(how, project);
    project.write("pkg0/mod0.py", python_file(edit));
    // One command has to meet the damage, rebuild and search. Its own answer may therefore not
    // fall back to vectors, which the last of the forbidden texts below checks.
    const CommandResult sync = vexdig_in(project.path(), {"search", unique_word(edit), "--sync", "--json"});
    ASSERT_EQ(sync.status, 0) << how.name << "\n" << sync.err;
    EXPECT_THAT(sync.err, HasSubstr(std::string(kBuildingLine))) << how.name;
    // Fragments of raw library errors. The user is meant to read a sentence, whatever the kind of
    // damage.
    for (const char* debug_form : {"IoError", "Os {", "Custom {", "kerrix", "FTS index not found"}) {
      EXPECT_THAT(sync.err, Not(HasSubstr(debug_form))) << how.name << "\n" << sync.err;
    }
    EXPECT_TRUE(found_first(project.path(), unique_word(edit))) << how.name;
    EXPECT_THAT(store_problems(project.path()), IsEmpty()) << how.name << "\n" << sync.err;
  });
}

TEST_F(TextIndexDamageTest, AServerStartsOnADamagedIndexAndAnswers) {
  for_each_damage(text_index_damages(), [](const TextIndexDamage& how, int, const TempDir& project) {
    damage(how, project);
    TempDir logs;
    const std::uint16_t port = serve_test::free_port();
    // No write is made after the damage, so the server's start has to find it and repair it alone.
    serve_test::ServeProcess serve(project.path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << how.name << "\n" << serve.out() << serve.err();
    httplib::Client client("127.0.0.1", port);
    client.set_default_headers(serve_test::host_header(port));
    const auto answer = client.Post("/search", R"({"query":"handler"})", "application/json");
    ASSERT_TRUE(answer) << how.name;
    EXPECT_EQ(answer->status, 200) << how.name << answer->body;
    // Polled, so a repair that ends shortly after the server is ready still passes.
    EXPECT_THAT(problems_after_batch(project.path()), IsEmpty()) << how.name << "\n" << serve.err();
  });
}

// A batch checks only what opening the index reads: damage there it meets itself, damage
// inside a file comes to it as the mark of the search that could not read it.
TEST_F(TextIndexDamageTest, AServedBatchRebuildsAnIndexDamagedWhileItServes) {
  struct Case {
    TextIndexDamage damage;
    // Set where the index still opens and only reading a document fails. A search then has to meet
    // the damage first and leave its mark for the batch.
    bool searched_first;
  };
  const std::vector<Case> cases = {
      {{".idx deleted", [](const fs::path& f) { fs::remove(index_file(f, ".idx")); }}, false},
      {{".term footer overwritten",
        [](const fs::path& f) {
          const fs::path file = index_file(f, ".term");
          overwrite_bytes(file, fs::file_size(file) - 12, std::string(12, 'x'));
        }},
       false},
      {{".store's first blocks zeroed",
        [](const fs::path& f) {
          const fs::path file = index_file(f, ".store");
          // Only the first quarter is zeroed, so the end of the file stays whole, unlike in the
          // case above that overwrites the last 12 bytes.
          overwrite_bytes(file, 0, std::string(fs::file_size(file) / 4, '\0'));
        }},
       true},
  };
  int edit = 3000;
  for (const Case& c : cases) {
    // Restores the kept store and damages nothing, so the server starts on a whole index. The
    // damage is applied below, once it is running.
    damage({"none", [](const fs::path&) {}});
    TempDir logs;
    const std::uint16_t port = serve_test::free_port();
    serve_test::ServeProcess serve(project_->path(), port, logs.path());
    ASSERT_TRUE(serve.wait_ready()) << c.damage.name << "\n" << serve.out() << serve.err();
    std::this_thread::sleep_for(300ms);  // the watcher is registered
    c.damage.apply(store() / "fts");
    if (c.searched_first) {
      const CommandResult search = vexdig_in(project_->path(), {"search", "handler", "--json"});
      EXPECT_EQ(search.status, 0) << c.damage.name << "\n" << search.err;
      EXPECT_THAT(search.err, HasSubstr("is damaged")) << c.damage.name;
      // The mark lies beside the fts folder and not in it. It is how one process tells another,
      // here the server, that the index could not be read.
      EXPECT_TRUE(fs::exists(store() / "fts.damaged")) << c.damage.name << "\n" << search.err;
    }
    // The edit is what starts a batch. Numbers 3001 to 3003 are used by no other test of the
    // suite, so the search at the end can find only this content.
    project_->write("pkg0/mod0.py", python_file(++edit));
    // The output folder is new for each case, so the count starts from zero.
    ASSERT_TRUE(wait_for_batches(serve, 1)) << c.damage.name << "\n" << serve.out();
    EXPECT_THAT(problems_after_batch(project_->path()), IsEmpty()) << c.damage.name << "\n" << serve.err();
    EXPECT_THAT(serve.err(), HasSubstr("⚠️  The full-text index is rebuilt from the stored chunks: ")) << c.damage.name;
    EXPECT_TRUE(found_first(project_->path(), unique_word(edit))) << c.damage.name;
  }
}

TEST_F(TextIndexDamageTest, ASearchThatCannotReadTheIndexWarnsOnceAndTheNextWriteRebuildsIt) {
  damage({"zeroed postings", [](const fs::path& f) {
            const fs::path file = index_file(f, ".idx");
            // Zeroed over its full length: the file keeps its size and name, but none of its
            // content.
            overwrite_bytes(file, 0, std::string(fs::file_size(file), '\0'));
          }});
  const CommandResult search = vexdig_in(project_->path(), {"search", unique_word(2), "--json"});
  EXPECT_EQ(search.status, 0) << search.err;
  EXPECT_FALSE(hits_of(search).empty());
  const std::string folder = (store() / "fts").string();
  // The whole of standard error is compared, so a second warning or a stray line fails. The file
  // name is read from the folder, since it differs from one index to the next.
  EXPECT_EQ(search.err, "⚠️  FTS index not found, using vector-only search\n   The full-text index at \"" + folder +
                            "\" is damaged: its file " + index_file(store() / "fts", ".idx").filename().string() +
                            " holds bytes that do not decode. The next update (vexdig search --sync, vexdig serve) "
                            "rebuilds it.\n");
  EXPECT_TRUE(fs::exists(store() / "fts.damaged"));
  const CommandResult sync = vexdig_in(project_->path(), {"search", "x", "--sync"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  // The reason comes from the mark that the search left, which shows that the message travels from
  // one process to the next.
  EXPECT_THAT(sync.err, HasSubstr("⚠️  The full-text index is rebuilt from the stored chunks: a search could not read it\n"));
  // The rebuild takes the mark away; left behind, it would report damage that is already repaired.
  EXPECT_FALSE(fs::exists(store() / "fts.damaged"));
  EXPECT_TRUE(found_first(project_->path(), unique_word(2)));
  EXPECT_THAT(store_problems(project_->path()), IsEmpty());
}

TEST_F(TextIndexDamageTest, AStoreThatMayNotBeWrittenIsAnErrorInWordsAndStaysAsItWas) {
  damage({"none", [](const fs::path&) {}});
  ASSERT_EQ(test_support::run_command({"chmod", "-R", "a+rwX", project_->path().string()}).status, 0);
  project_->write("pkg0/mod0.py", python_file(77));
  // Taken away after the edit above, so the sync has something to write and cannot. Write bits do
  // not stop root, so the command runs under an unprivileged user.
  ASSERT_EQ(test_support::run_command({"chmod", "-R", "a-w", store().string()}).status, 0);
  // Maps the path of each regular file to its bytes, so an added, removed or changed file makes
  // the two listings differ.
  const auto listing = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(store())) {
      if (entry.is_regular_file()) files[entry.path().string()] = test_support::read_file(entry.path());
    }
    return files;
  };
  const auto before = listing();
  test_support::CommandOptions options;
  options.cwd = project_->path();
  options.env = {{"CORVANE_CACHE_DIR", CORVANE_MODEL_CACHE}, {"HF_ENDPOINT", "http://127.0.0.1:9"}, {"NO_COLOR", "1"}};
  const CommandResult sync = test_support::run_command(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", VEXDIG_BINARY, "search", "x", "--sync"}, options);
  // Write permission returns before the expectations, so a failure among them does not leave a
  // store that later tests cannot replace.
  ASSERT_EQ(test_support::run_command({"chmod", "-R", "u+w", store().string()}).status, 0);
  EXPECT_EQ(sync.status, 1);
  EXPECT_THAT(sync.err, HasSubstr("Error: ")) << sync.err;
  EXPECT_THAT(sync.err, HasSubstr("Permission denied")) << sync.err;
  EXPECT_EQ(listing(), before);
}

TEST(StoreKillTest, ServeKilledInTheFullTextStepOfABatchThenARestartHoldsOneDocumentPerChunk) {
  TempDir project;
  write_project(project, 9);
  std::mt19937 random(84);
  // The limit is checked between rounds, so a slow machine runs fewer of them and a round in
  // progress is finished.
  const auto deadline = std::chrono::steady_clock::now() + 4min;
  for (int run = 0; run < 12 && std::chrono::steady_clock::now() < deadline; ++run) {
    TempDir logs;
    {
      serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
      ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
      ASSERT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << serve.err();
      std::this_thread::sleep_for(300ms);  // the watcher is registered
      for (int n = 0; n < 3; ++n) {
        // Three files per round, going around the nine: round 0 takes 0 to 2, round 1 takes 3 to
        // 5, round 3 starts again at 0. Content numbers go on rising, so a repeated file still
        // gets new words.
        const int file = (run * 3 + n) % 9;
        project.write(fmt::format("pkg{}/mod{}.py", file % 3, file),
                      python_file(600 + run * 3 + n) + std::string(static_cast<std::size_t>(run + 1), '#') + "\n");
      }
      // Waits up to 2 seconds for the batch's last line. The full-text commit comes after it, so
      // from here the kill can fall before, within or after that commit.
      for (int i = 0; i < 200 && vexdig_test::count_of(serve.out(), "  ✅ Index updated") == 0; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      // Exactly one, so the three saves went into a single batch; a second batch would blur which
      // step the kill hits.
      ASSERT_EQ(vexdig_test::count_of(serve.out(), "  ✅ Index updated"), 1u) << serve.out();
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400'000)(random)));
    }  // killed
    // Before any repair: an index that says it is in step holds one document per chunk.
    EXPECT_THAT(vexdig_test::in_step_text_index_problems(project.path()), IsEmpty()) << "run " << run;
    TempDir restart_logs;
    serve_test::ServeProcess restarted(project.path(), serve_test::free_port(), restart_logs.path());
    ASSERT_TRUE(restarted.wait_ready()) << restarted.out() << restarted.err();
    EXPECT_THAT(store_problems(project.path()), IsEmpty()) << "run " << run << "\n" << restarted.err();
  }
}

// The watcher and the walker agree on which files belong to the project.

TEST(StoreWatcherTest, AGitignoredFileChangedUnderAServerIsNotIndexed) {
  TempDir project;
  write_project(project, 3);
  // Makes the project look like a git repository, where a .gitignore applies.
  project.mkdir(".git");
  project.write(".gitignore", "ignored.py\n");
  TempDir logs;
  serve_test::ServeProcess serve(project.path(), serve_test::free_port(), logs.path());
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  std::this_thread::sleep_for(300ms);  // the watcher is registered
  project.write("ignored.py", python_file(70));
  project.write("notes.log", "zqlogged line\n");
  std::this_thread::sleep_for(1500ms);  // past the debounce: a batch would have started
  // An indexed file is changed last, as proof that the watcher is working; without it, silence
  // about the other two would prove nothing.
  project.write("pkg0/mod0.py", python_file(71));
  ASSERT_TRUE(wait_for_batches(serve, 1)) << serve.out();
  EXPECT_EQ(vexdig_test::count_of(serve.out(), "📁 "), 1u) << serve.out();
  // One change, so the ignored files were not merely held back and added to this batch.
  EXPECT_THAT(serve.out(), HasSubstr("📁 1 file change(s) detected")) << serve.out();
  EXPECT_THAT(serve.out(), Not(HasSubstr("ignored.py"))) << serve.out();
  ASSERT_THAT(problems_after_batch(project.path()), IsEmpty());
  EXPECT_FALSE(found_anywhere(project.path(), unique_word(70)));
}

TEST(StoreWatcherTest, AServersOutputInsideTheProjectMakesNoBatch) {
  TempDir project;
  write_project(project, 3);
  // The server's output files lie inside the watched folder, so its own printing changes files in
  // the project.
  serve_test::ServeProcess serve(project.path(), serve_test::free_port(), project.mkdir("logs"));
  ASSERT_TRUE(serve.wait_ready()) << serve.out() << serve.err();
  std::this_thread::sleep_for(300ms);  // the watcher is registered
  project.write("pkg1/mod1.py", python_file(72));
  ASSERT_TRUE(wait_for_batches(serve, 1)) << serve.out();
  // Its own lines about the batch change its output file: no batch follows.
  std::this_thread::sleep_for(3s);
  // Still one after the pause. If its output counted as a change, each batch would print lines
  // that start the next, without end.
  EXPECT_EQ(vexdig_test::count_of(serve.out(), "📁 "), 1u) << serve.out();
  EXPECT_THAT(problems_after_batch(project.path()), IsEmpty());
}

TEST(StoreWatcherTest, ASyncDropsTheRecordsOfFilesTheWalkerNoLongerLists) {
  TempDir project;
  write_project(project, 3);
  project.write("notes/draft.py", python_file(73));
  ASSERT_EQ(vexdig_in(project.path(), {"index"}).status, 0);
  ASSERT_TRUE(found_first(project.path(), unique_word(73)));
  // The file stays on disk and only drops out of the walker's list. The sync has to treat that
  // like a deletion, and says "(deleted)" for it.
  project.write(".vexdigignore", "notes/\n");
  const CommandResult sync = vexdig_in(project.path(), {"search", "x", "--sync"});
  ASSERT_EQ(sync.status, 0) << sync.err;
  EXPECT_THAT(sync.out, HasSubstr("notes/draft.py (deleted)")) << sync.out;
  EXPECT_THAT(store_problems(project.path()), IsEmpty());
  EXPECT_FALSE(found_anywhere(project.path(), unique_word(73)));
  // A second sync finds nothing to do, so the record is really gone and is not dropped anew each
  // time.
  EXPECT_THAT(vexdig_in(project.path(), {"search", "x", "--sync"}).out, HasSubstr("  ✅ Already up to date"));
}

}  // namespace
