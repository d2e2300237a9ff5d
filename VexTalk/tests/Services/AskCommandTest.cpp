// `vextalk-dev ask --stream` against the fake server, with the settings of a fresh home.
#include "AIServiceTestSupport.h"
#include "Platform/Paths.h"
#include "test_paths.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

struct ProgramRun {
    QString out;
    QString err;
    // Stays -1 until a real exit code replaces it.
    int status = -1;
};

ProgramRun askStreaming(const json &response)
{
    AIServiceFixture f;
    // The server has to outlive the child process, so it is held here and not in the block below.
    auto server = f.serve({{"POST /api/chat", {response}}});
    {
        // The app's own settings file, which the program reads.
        DefaultsStore defaults(Paths::configFolder() + u"/defaults.json"_s);
        FakeSecretStore secrets;
        AISettings settings(defaults, secrets);
        // The block ends before the program starts, so the store is already closed when the child
        // reads the file.
        settings.setCustomBaseURL(baseOf(*server));
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests compare the error output exactly, so ordinary log lines must stay out of it.
    environment.insert(u"VEXTALK_LOG"_s, u"critical"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    process.setProcessEnvironment(environment);
    process.start(QString::fromUtf8(VEXTALK_DEV_PROGRAM), {u"ask"_s, u"--stream"_s, u"What is up?"_s});
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(process.waitForFinished(30000));
    return {QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()),
            process.exitCode()};
}

// One line of the streamed reply; dump() without an indent never breaks the line.
std::string content(const std::string &text)
{
    return json{{"message", {{"content", text}}}}.dump();
}

TEST(AskCommand, PrintsFragmentsInOrder)
{
    // The thinking goes to the error output and the content to standard output, where the
    // fragments are joined and one newline is added.
    const ProgramRun run = askStreaming({{"lines",
                                   {json{{"message", {{"content", ""}, {"thinking", "hmm"}}}}.dump(), content("Hel"),
                                    content("lo ✅"), content("!"), json{{"done", true}}.dump()}},
                                  {"line_delay", 0.01}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, u"Hello ✅!\n");
    EXPECT_EQ(run.err, u"hmm");
}

TEST(AskCommand, ReportsAnInterruptedReply)
{
    // No line says done, so the reply counts as interrupted. The text so far is kept and the
    // status remains 0.
    const ProgramRun run = askStreaming({{"lines", {content("one "), content("two "), content("three")}}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, u"one two three\n");
    EXPECT_EQ(run.err, u"[interrupted: The connection closed before the answer was complete.]\n");
}

TEST(AskCommand, AFailureIsAnErrorStatus)
{
    const ProgramRun run = askStreaming({{"lines", {json{{"error", "model not found"}}.dump()}}});
    EXPECT_EQ(run.status, 1);
    // Not even the closing newline is printed when the request fails.
    EXPECT_EQ(run.out, u"");
    EXPECT_EQ(run.err, u"vextalk-dev: Ollama error: model not found\n");
}

} // namespace
