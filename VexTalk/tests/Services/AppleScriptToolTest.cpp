/*
 * Drives the AppleScript tool through a fake script runner and compares its results, as JSON, with
 * the expected text. The fixture's run() awaits the tool's execute() and encodes what comes back,
 * while the fake keeps every script it is given, so a test can tell whether a refused call got
 * that far. Tests set the fake's outcome or wait before a run. The last two tests do without the
 * fixture: one uses the runner for platforms without AppleScript, the other checks the shared
 * registry's tools against golden files.
 */
#include "AwaitTask.h"
#include "Models/JsonCoding.h"
#include "Platform/Async.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Platform/UnavailableScriptRunner.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/AppleScriptTool.h"
#include "Services/Tools/ToolRegistry.h"

#include "test_support/temp_dir.h"
#include "TestData.h"

#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.AppleScriptTool");

// Answers every run with `outcome`, after waiting `wait` on the token when set.
class FakeScriptRunner final : public ScriptRunner {
public:
    // Lets the tool go on to run scripts on a system that has no AppleScript.
    bool isAvailable() const override { return true; }
    // The parameters are taken by value because a coroutine must own what it still uses after it
    // is suspended.
    QCoro::Task<ScriptOutcome> run(QString script, CancelToken token) override
    {
        // Recorded before the wait, so a run that is later timed out or cancelled counts as
        // started too.
        scripts.append(script);
        if (wait)
            co_await sleepFor(*wait, token);
        co_return outcome;
    }

    // Until a test changes it, each run finishes without a result string.
    ScriptOutcome outcome{.kind = ScriptOutcome::Kind::finished, .message = {}, .briefMessage = {}, .result = {}};
    // Unset means the answer comes at once.
    std::optional<std::chrono::milliseconds> wait;
    QStringList scripts;
};

class AppleScriptToolTest : public ::testing::Test {
protected:
    AppleScriptToolTest()
        : m_store(QString::fromStdString((m_dir.path() / "defaults.json").string())), m_settings(m_store),
          m_runner(std::make_shared<FakeScriptRunner>()), m_tool(m_settings, m_runner)
    {
    }

    // Takes a whole argument map, for calls with no script, a script of the wrong type or a token
    // of their own. The overload below wraps a plain script text.
    Json run(PlainMap arguments, CancelToken token = {})
    {
        return encodeToolResult(awaitTask(m_tool.execute(std::move(arguments), token)));
    }
    Json run(const QString &script) { return run(PlainMap{{QStringLiteral("script"), script}}); }

    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // store's path lies in it, and the tool comes last because it is built from the settings and
    // the runner.
    test_support::TempDir m_dir;
    DefaultsStore m_store;
    AgentSettings m_settings;
    // Shared with the tool, so a test can change the fake's answer between runs and read its
    // scripts afterwards.
    std::shared_ptr<FakeScriptRunner> m_runner;
    AppleScriptTool m_tool;
};

TEST_F(AppleScriptToolTest, DangerousPatternsAreRefusedBeforeAnythingRuns)
{
    // Each script is paired with the pattern expected to match, or nullopt when it may run. Case
    // is ignored and a match may span lines, as in "delete every file", newline, "of disk". Word
    // order counts: with "disk" on the first line and "delete d" on the second, nothing after
    // "delete" matches, so the script passes.
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        {"DO SHELL SCRIPT \"echo x\"\nset a to 1\ndo shell script \"SUDO ls\"", "do shell script.*sudo"},
        {"do shell script \"ls > /dev/null\"", "do shell script.*>.*dev"},
        {"do shell script \"rm -rf ~/x\"", "do shell script.*rm -rf"},
        {"tell application \"System Events\" to keystroke \"my password\"", "system events.*keystroke.*password"},
        {"delete every file\nof disk \"Backup\"", "delete.*disk"},
        {"set d to disk \"Backup\"\ndelete d", std::nullopt},
        {"erase disk 1", "erase.*disk"},
        {"format the disk", "format.*disk"},
        {"return name of (info for (path to startup disk))", std::nullopt},
    };
    for (const auto &[script, pattern] : cases) {
        // The check returns the text of the matching pattern rather than a yes or no, and the
        // warning below quotes that text.
        EXPECT_EQ(AppleScriptTool::isBlockedScript(QString::fromUtf8(script)),
                  pattern ? std::optional(QString::fromUtf8(*pattern)) : std::nullopt)
            << script;
    }

    LogCapture capture;
    EXPECT_EQ(run(QStringLiteral("erase disk 1")),
              parseJson(R"j({"success":false,"output":"","error":"Script blocked for safety: contains dangerous pattern"})j"));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Warning, QStringLiteral("Blocked dangerous AppleScript: erase.*disk")));
    // The table called the static check alone. This run went through execute(), and the empty list
    // proves that it stopped before the runner.
    EXPECT_TRUE(m_runner->scripts.isEmpty());
}

TEST_F(AppleScriptToolTest, TheScriptMustBeText)
{
    // An absent script and a number get the same error; 3 is not turned into the text "3".
    for (const PlainMap &arguments : {PlainMap{}, PlainMap{{QStringLiteral("script"), qint64(3)}}})
        EXPECT_EQ(run(arguments), parseJson(R"j({"success":false,"output":"","error":"Missing required 'script' argument"})j"));
    EXPECT_TRUE(m_runner->scripts.isEmpty());
}

TEST_F(AppleScriptToolTest, OutcomesBecomeResults)
{
    using Kind = ScriptOutcome::Kind;
    struct Case {
        const char *name;
        ScriptOutcome outcome;
        const char *expected;
    };
    // The failed rows fix the order of choice for the error text: the full message, then the brief
    // one, then a fixed sentence. A finished run without a string still gets a readable output.
    const Case cases[] = {
        {"compile failure", {Kind::compileFailed, {}, {}, {}},
         R"j({"success":false,"output":"","error":"Failed to compile AppleScript"})j"},
        {"message", {Kind::failed, QStringLiteral("Expected end of line."), QStringLiteral("Syntax"), {}},
         R"j({"success":false,"output":"","error":"Expected end of line."})j"},
        {"brief message only", {Kind::failed, {}, QStringLiteral("Syntax"), {}},
         R"j({"success":false,"output":"","error":"Syntax"})j"},
        {"neither", {Kind::failed, {}, {}, {}}, R"j({"success":false,"output":"","error":"Unknown AppleScript error"})j"},
        {"a string", {Kind::finished, {}, {}, QStringLiteral("Finder")}, R"j({"success":true,"output":"Finder"})j"},
        {"no string", {Kind::finished, {}, {}, {}}, R"j({"success":true,"output":"(script executed successfully)"})j"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_runner->outcome = c.outcome;
        EXPECT_EQ(run(QStringLiteral("return 1")), parseJson(c.expected));
    }
    // The script reaches the runner unchanged.
    EXPECT_EQ(m_runner->scripts.last(), QStringLiteral("return 1"));
}

TEST_F(AppleScriptToolTest, TheRunIsLoggedWithTheScriptsStart)
{
    LogCapture capture;
    (void)run(QStringLiteral("return 1"));
    // 150 characters, so the log has to cut the text to its first 100. The dots are added in any
    // case, even after the short "return 1".
    const QString longScript = QString(150, u'x');
    (void)run(longScript);
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Executing AppleScript: return 1...")));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Executing AppleScript: %1...").arg(QString(100, u'x'))));
    // 101 in a row would mean that a longer piece of the script got into the log.
    EXPECT_FALSE(capture.contains(kLabel, LogLevel::Info, QString(101, u'x')));
}

TEST_F(AppleScriptToolTest, ARunIsStoppedAtTheTimeLimitOrWhenCancelled)
{
    // Longer than the first limit of 1 second and shorter than the second of 30, so the two runs
    // can only end early for different reasons.
    m_runner->wait = std::chrono::seconds(10);
    m_settings.setToolTimeout(1);
    EXPECT_EQ(run(QStringLiteral("delay 10")),
              parseJson(R"j({"success":false,"output":"","error":"AppleScript timed out after 1 seconds"})j"));

    m_settings.setToolTimeout(30);
    CancelToken token;
    // The timer fires while the run below is being awaited. The lambda holds a copy of the token,
    // and cancelling through the copy stops the run because copies share their state.
    QTimer::singleShot(50, token.notifier(), [token] { token.cancel(CancelReason::UserStop); });
    EXPECT_EQ(run(PlainMap{{QStringLiteral("script"), QStringLiteral("delay 10")}}, token),
              parseJson(R"j({"success":false,"output":"","error":"AppleScript cancelled"})j"));
}

TEST(AppleScriptOnLinux, TheToolSaysItIsNotAvailableAndIsNotOffered)
{
    test_support::TempDir dir;
    DefaultsStore store(QString::fromStdString((dir.path() / "defaults.json").string()));
    AgentSettings settings(store);
    auto tool = std::make_shared<AppleScriptTool>(settings, std::make_shared<UnavailableScriptRunner>());
    EXPECT_FALSE(tool->isAvailable());
    // Calling the tool all the same gives an ordinary failed result, not an exception.
    EXPECT_EQ(encodeToolResult(awaitTask(tool->execute({{QStringLiteral("script"), QStringLiteral("return 1")}}, {}))),
              parseJson(R"j({"success":false,"output":"","error":"AppleScript is not available on this platform"})j"));

    ToolRegistry registry(settings);
    registry.registerTool(tool);
    // Availability filters only the definitions that are offered. The tool still counts as
    // enabled, as the next check shows.
    EXPECT_TRUE(registry.openAIToolDefinitions().empty());
    EXPECT_EQ(registry.enabledTools().size(), 1);
}

// A tool's definition against its golden file, keys compared sorted.
void expectGoldenDefinition(const AgentTool &tool, const char *file)
{
    QFile golden(testDataPath(u"Services/golden/") + QString::fromLatin1(file));
    // A failed ASSERT leaves this helper only; the calling test goes on with its next check.
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly)) << file;
    // Both sides are parsed again as nlohmann::json, whose objects sort their keys, so the key
    // order in the file or in the definition makes no difference.
    EXPECT_EQ(nlohmann::json::parse(toolDefinition(tool).dump()), nlohmann::json::parse(golden.readAll().toStdString())) << file;
}

TEST(SharedRegistry, HoldsTheToolsOfTheAppInOrderWithTheirGoldenDefinitions)
{
    ToolRegistry &registry = ToolRegistry::shared();
    QStringList names;
    for (const auto &tool : registry.enabledTools())
        names.append(tool->name());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(names, (QStringList{"filesystem", "shell", "applescript"}));
    expectGoldenDefinition(*registry.tool(QStringLiteral("filesystem")), "filesystem-definition.json");
    expectGoldenDefinition(*registry.tool(QStringLiteral("shell")), "shell-definition.json");
    expectGoldenDefinition(*registry.tool(QStringLiteral("applescript")), "applescript-definition.json");
    // AppleScript cannot run on this system, so it is not offered.
    ASSERT_EQ(registry.openAIToolDefinitions().size(), 2u);
    EXPECT_EQ(registry.openAIToolDefinitions()[0], toolDefinition(*registry.tool(QStringLiteral("filesystem"))));
    EXPECT_EQ(registry.openAIToolDefinitions()[1], toolDefinition(*registry.tool(QStringLiteral("shell"))));
}

} // namespace
