// Kills a writer of the chat database or of a manifest at random moments, again and again,
// and checks that what it reported written survived whole and that the files agree.
#include "ChatDatabaseTestSupport.h"

#include "Models/IndexingManifest.h"
#include "Platform/Logger.h"
#include "test_paths.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <thread>

// The two tests start the writer as a separate process, end it with SIGKILL and compare the lines
// it printed with what a reader then finds on disk. runAndKill returns those lines, and the tests
// add them up over ten rounds, because the store stays in place and the next writer continues on
// it. Apart from "open" and "deleting", a line means that the write before it had returned. The
// reports are therefore a lower bound: the disk may hold more than was reported, but not less.
extern char **environ;

namespace {

// Starts the writer with `arguments`, kills it `delay` after its start (or, with `afterOpen`, after
// it printed its first line, so that a slow start on a busy machine still reaches the writes) and
// returns the lines it printed.
std::vector<std::string> runAndKill(const std::vector<std::string> &arguments, std::chrono::milliseconds delay,
                                    const std::filesystem::path &outputFile, bool afterOpen = false)
{
    std::vector<std::string> argv{VEXTALK_CHAT_STORE_WRITER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The pointers are taken after the last insert, because a later growth of argv would move the
    // strings they point into.
    std::vector<char *> pointers;
    for (std::string &argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A file, unlike a pipe, keeps what was printed before the kill and cannot fill up and stall
    // the writer. O_TRUNC drops the lines of the previous round.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    // Without this return pid would still be 0, and kill(0, SIGKILL) would hit the test's own
    // process group.
    if (spawned != 0)
        return {};
    if (afterOpen) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test_support::read_file(outputFile).find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    // Once waitpid has returned, the writer is gone and the output file no longer grows, so the
    // read below sees its final state.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with status " << status;

    std::vector<std::string> lines;
    std::istringstream in(test_support::read_file(outputFile));
    // Only whole lines: the last one may have been cut by the kill.
    for (std::string line; std::getline(in, line) && !in.eof();)
        lines.push_back(line);
    return lines;
}

using ChatStoreCrash = ChatDatabaseFolder;

TEST_F(ChatStoreCrash, AKilledDatabaseWriterLosesNothingItReported)
{
    std::mt19937 random(17);
    std::uniform_int_distribution<int> delayMs(10, 400);
    // A deletion announced but not reported may or may not have been committed.
    std::set<std::string> threads, withMessages, deleting, deleted;
    // Guards against a pass in which every kill came before the first write and nothing was put to
    // the test.
    bool everWrote = false;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::string> lines =
            runAndKill({"database"}, std::chrono::milliseconds(delayMs(random)), folder().parent_path() / "out.txt",
                       round % 2 == 1);
        for (const std::string &line : lines) {
            // "thread X" splits into the word and the id X; "open" and "history" have no space, so
            // the word is the whole line and the id stays empty.
            const auto space = line.find(' ');
            const std::string word = line.substr(0, space);
            const std::string id = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (word == "thread")
                threads.insert(id);
            else if (word == "messages")
                withMessages.insert(id);
            else if (word == "deleting")
                deleting.insert(id);
            else if (word == "deleted")
                deleted.insert(id);
            everWrote = everWrote || word == "thread";
        }

        // The capture has to exist before the database opens, since a warning about files left by
        // the kill would be logged during the opening.
        LogCapture log;
        ChatDatabase database;
        ASSERT_TRUE(log.records(QStringLiteral("com.morlenco.vextalk.ChatDatabase"), LogLevel::Warning).isEmpty());
        EXPECT_EQ(sqlite("PRAGMA integrity_check"), "ok");
        EXPECT_EQ(sqlite("PRAGMA foreign_key_check"), "");
        EXPECT_EQ(sqlite("SELECT count(*) FROM schema_migrations"), "5");
        // The database is opened anew in each round, so templates seeded twice or only in part
        // would change the 15 rows.
        EXPECT_EQ(sqlite("SELECT count(*), sum(is_builtin) FROM prompt_templates"), "15|15");
        EXPECT_LE(std::stoi(sqlite("SELECT count(*) FROM search_history")), 50);
        std::set<std::string> stored;
        for (const ChatThread &thread : database.getAllThreads())
            stored.insert(thread.id.toStdString());
        // Ids of earlier rounds are checked again, so a later kill must not harm older threads. A
        // reported deletion must be complete; an announced one is either complete, messages
        // included, or has not happened at all.
        for (const std::string &id : threads) {
            const qsizetype messages = database.getMessages(QString::fromStdString(id)).size();
            if (deleted.count(id)) {
                EXPECT_FALSE(stored.count(id)) << id;
                EXPECT_EQ(messages, 0) << id;
            } else if (deleting.count(id) && !stored.count(id)) {
                EXPECT_EQ(messages, 0) << id;
            } else {
                EXPECT_TRUE(stored.count(id)) << id;
                // Without the "messages" line the kill may have come before, between or after the
                // two saves, so 0, 1 or 2 messages are accepted.
                if (withMessages.count(id))
                    EXPECT_EQ(messages, 2) << id;
                else
                    EXPECT_LE(messages, 2) << id;
            }
        }
    }
    EXPECT_TRUE(everWrote) << "no round got as far as a write";
}

TEST_F(ChatStoreCrash, AKilledManifestWriterLeavesAWholeManifest)
{
    test_support::TempDir folder;
    const QString path = QString::fromStdString(folder.path().string());
    std::mt19937 random(23);
    std::uniform_int_distribution<int> delayMs(10, 250);
    long reported = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::string> lines = runAndKill({"manifest", folder.path().string()},
                                                          std::chrono::milliseconds(delayMs(random)),
                                                          folder.path().parent_path() / (folder.path().filename().string() + ".out"),
                                                          round % 2 == 1);
        for (const std::string &line : lines)
            if (line.rfind("saved ", 0) == 0)
                reported = std::max(reported, std::stol(line.substr(6)));
        const auto file = folder.path() / ".vexdig.manifest.json";
        // A kill before the first save leaves no file, which is in order as long as nothing has
        // been reported.
        if (reported == 0 && !std::filesystem::exists(file))
            continue;
        // The file decodes as it stands (no fresh fallback) and holds at least what was reported.
        const IndexingManifest manifest =
            decodeIndexingManifest(parseJson(QByteArray::fromStdString(test_support::read_file(file))));
        // There can be more entries than reported when the kill came between a save and its line.
        EXPECT_GE(manifest.files.size(), reported);
        // Equal counts show that load took this very file instead of starting afresh.
        EXPECT_EQ(IndexingManifest::load(path).files.size(), manifest.files.size());
        // The next writer loads this file and adds to it, so the count on disk is the new lower
        // bound: with 40 reported and 41 found, the next round must show at least 41.
        reported = manifest.files.size();
    }
    EXPECT_GT(reported, 0) << "no round got as far as a save";
    std::filesystem::remove(folder.path().parent_path() / (folder.path().filename().string() + ".out"));
}

} // namespace
