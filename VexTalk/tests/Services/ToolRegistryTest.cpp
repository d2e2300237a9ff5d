/*
 * Tests how the tool registry registers tools, describes them as function definitions and runs
 * calls against them. Each test gets a fixture with a registry over settings kept in a temporary
 * folder, adds scripted tools through add() and sends calls through run(), which waits for the
 * result. The scripted tools record the arguments they receive and can be given an answer, so a
 * test can compare what reached the tool with what came back. A LogCapture sees only what is
 * logged during its lifetime, so where it is created decides whether registration lines count.
 */
#include "AwaitTask.h"
#include "Models/JsonCoding.h"
#include "Platform/Async.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "Services/Tools/ToolRegistry.h"
#include "Utilities/VexTalkError.h"
#include "fakes/ScriptedTool.h"

#include "test_support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

const QString kLabel = QStringLiteral("com.morlenco.vextalk.ToolRegistry");

class ToolRegistryTest : public ::testing::Test {
protected:
    // The store's file lies in the temporary folder, so switching a tool off in one test cannot
    // carry over to the next.
    ToolRegistryTest() : m_store(QString::fromStdString((m_dir.path() / "defaults.json").string())), m_settings(m_store) {}

    // Hands back the same instance that the registry holds, so a test can change its answer or
    // read its recorded calls after registering it.
    std::shared_ptr<ScriptedTool> add(const QString &name, QList<ToolParameter> parameters = {})
    {
        auto tool = std::make_shared<ScriptedTool>(name, std::move(parameters));
        m_registry.registerTool(tool);
        return tool;
    }

    // Wraps name and arguments in a ToolCall and blocks until the task ends. The default token is
    // one that nobody cancels; the cancellation test passes its own.
    ToolResult run(const QString &toolName, ToolCall::Arguments arguments = {}, CancelToken token = {})
    {
        return awaitTask(m_registry.execute(ToolCall{.toolName = toolName, .arguments = std::move(arguments)}, token));
    }

    // Reads the names out of the generated definitions, in their array order, so comparisons cover
    // both which tools are offered and in what order.
    QStringList definitionNames() const
    {
        QStringList names;
        for (const Json &definition : m_registry.openAIToolDefinitions())
            names.append(QString::fromStdString(definition["function"]["name"].get<std::string>()));
        return names;
    }

    // The order of these members matters: the store needs the folder, the settings need the store
    // and the registry needs the settings. They are built from top to bottom and destroyed in
    // reverse.
    test_support::TempDir m_dir;
    DefaultsStore m_store;
    AgentSettings m_settings;
    ToolRegistry m_registry{m_settings};
};

// Comparing the encoded form checks success, output and error at once, including that an empty
// output is still written as "".
Json resultJson(const ToolResult &result)
{
    return encodeToolResult(result);
}

// Pins the whole JSON document, so an extra or missing member fails. Of the three parameters only
// "limit" is optional: it stays in "properties" but is left out of "required". A tool without
// parameters still gets an empty object and an empty list.
TEST_F(ToolRegistryTest, DefinitionsHoldExactlyTheFunctionMembers)
{
    add(QStringLiteral("search"), {{QStringLiteral("query"), QStringLiteral("string"), QStringLiteral("What to find"), true},
                                   {QStringLiteral("limit"), QStringLiteral("integer"), QStringLiteral("At most this many"), false},
                                   {QStringLiteral("path"), QStringLiteral("string"), QStringLiteral("Where"), true}});
    add(QStringLiteral("clock"));
    const Json definitions = m_registry.openAIToolDefinitions();
    EXPECT_EQ(definitions, parseJson(R"([
        {"type":"function","function":{"name":"search","description":"The search tool","parameters":{
            "type":"object",
            "properties":{"query":{"type":"string","description":"What to find"},
                          "limit":{"type":"integer","description":"At most this many"},
                          "path":{"type":"string","description":"Where"}},
            "required":["query","path"]}}},
        {"type":"function","function":{"name":"clock","description":"The clock tool","parameters":{
            "type":"object","properties":{},"required":[]}}}
    ])"));
}

TEST_F(ToolRegistryTest, RegisteringReplacesAToolOfTheSameNameAndLogs)
{
    // Created before the tools are added, so that both registrations are captured.
    LogCapture capture;
    const auto first = add(QStringLiteral("echo"));
    const auto second = add(QStringLiteral("echo"));
    EXPECT_EQ(m_registry.tool(QStringLiteral("echo")), second);
    EXPECT_EQ(m_registry.enabledTools().size(), 1);
    EXPECT_EQ(m_registry.tool(QStringLiteral("nosuch")), nullptr);
    // One line for each registration: the replacement logs the same way as the first and adds no
    // line of its own.
    EXPECT_EQ(capture.records(kLabel, LogLevel::Info).size(), 2);
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Registered tool: echo")));
    EXPECT_TRUE(run(QStringLiteral("echo")).success);
    // The test still holds the replaced tool, so it can show that the call went to the second
    // instance alone.
    EXPECT_TRUE(first->calls.isEmpty());
    EXPECT_EQ(second->calls.size(), 1);
}

// Separates two conditions: a tool switched off in the settings is neither offered nor run, while
// an unavailable one is merely not offered. A name that the settings do not know counts as
// enabled.
TEST_F(ToolRegistryTest, TheSettingsDecideWhichToolsAreOfferedAndRun)
{
    const auto files = add(QStringLiteral("filesystem"));
    const auto shell = add(QStringLiteral("shell"));
    const auto script = add(QStringLiteral("applescript"));
    const auto unlisted = add(QStringLiteral("unlisted"));  // no entry in the enabled map
    script->available = false;
    EXPECT_EQ(definitionNames(), (QStringList{"filesystem", "shell", "unlisted"}));

    m_settings.setToolEnabled(false, QStringLiteral("shell"));
    EXPECT_EQ(definitionNames(), (QStringList{"filesystem", "unlisted"}));
    // The unavailable script is still listed here although the definitions leave it out, so the
    // two lists differ by exactly that tool.
    EXPECT_EQ(m_registry.enabledTools(), (QList<std::shared_ptr<AgentTool>>{files, script, unlisted}));
    EXPECT_EQ(resultJson(run(QStringLiteral("shell"))), parseJson(R"({"success":false,"output":"","error":"Tool 'shell' is disabled"})"));
    EXPECT_TRUE(shell->calls.isEmpty());
    EXPECT_TRUE(run(QStringLiteral("unlisted")).success);

    // An unavailable tool is not offered, but a call that arrives still reaches it.
    script->answer = [](const PlainMap &) { return ToolResult{.success = false, .output = {}, .error = QStringLiteral("not here")}; };
    EXPECT_EQ(run(QStringLiteral("applescript")).error, QStringLiteral("not here"));

    for (const QString &name : {QStringLiteral("filesystem"), QStringLiteral("applescript"), QStringLiteral("unlisted")})
        m_settings.setToolEnabled(false, name);
    // Checked apart from empty(), because a null JSON value also counts as empty and the result
    // must remain an array.
    EXPECT_TRUE(m_registry.openAIToolDefinitions().is_array());
    EXPECT_TRUE(m_registry.openAIToolDefinitions().empty());
    EXPECT_TRUE(m_registry.enabledTools().isEmpty());
}

TEST_F(ToolRegistryTest, AnUnknownToolIsReportedBeforeTheSettingsAreAsked)
{
    LogCapture capture;
    // The unknown name is switched off as well, so both refusals could apply. The error text then
    // shows which check comes first.
    m_settings.setToolEnabled(false, QStringLiteral("nosuch"));
    EXPECT_EQ(resultJson(run(QStringLiteral("nosuch"))), parseJson(R"({"success":false,"output":"","error":"Unknown tool: nosuch"})"));
    EXPECT_TRUE(capture.records(kLabel, LogLevel::Trace).isEmpty());
}

TEST_F(ToolRegistryTest, ArgumentsArriveUnwrappedAndAreLogged)
{
    const auto tool = add(QStringLiteral("probe"));
    LogCapture capture;
    EXPECT_TRUE(run(QStringLiteral("probe")).success);
    // A call without arguments still reaches the tool once, with an empty map.
    EXPECT_EQ(tool->calls, QList<PlainMap>{PlainMap{}});
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Executing tool: probe with arguments: []")));
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QStringLiteral("Tool probe completed: success=true")));

    capture.clear();
    // One argument for each kind of value, deliberately not in alphabetical order; the log line
    // expected below lists them by key, from b to s.
    const ToolCall::Arguments arguments{
        {QStringLiteral("s"), {QStringLiteral("it's")}}, {QStringLiteral("i"), {qint64(-3)}},
        {QStringLiteral("d"), {2.5}},                    {QStringLiteral("b"), {false}},
        {QStringLiteral("n"), {nullptr}},                {QStringLiteral("l"), {PlainList{qint64(1), QStringLiteral("a")}}},
        {QStringLiteral("m"), {PlainMap{{QStringLiteral("k"), true}}}},
    };
    EXPECT_TRUE(run(QStringLiteral("probe"), arguments).success);
    // Builds the expected map from the inner values, since the tool should receive plain values
    // and not their wrappers.
    PlainMap plain;
    for (const auto &[key, value] : arguments)
        plain.insert_or_assign(key, value.value);
    EXPECT_EQ(tool->calls.last(), plain);
    EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info,
                                 QStringLiteral("Executing tool: probe with arguments: [b='false', d='2.5', i='-3', "
                                                "l='[1,\"a\"]', m='{\"k\":true}', n='null', s='it's']")));
}

// The limit is 500 characters as a reader counts them, and the suffix gives the full count: 501
// letters are logged as 500 plus "... (501 characters)".
TEST_F(ToolRegistryTest, LongValuesAreCutInTheLogLine)
{
    add(QStringLiteral("probe"));
    struct Case {
        const char *name;
        QString value;
        QString logged;
    };
    // Tells graphemes from code units: 600 repeats are 1200 code units, and the cut keeps 500
    // whole accented letters, or 1000 units, without splitting a pair.
    const QString accent = QStringLiteral("e\u0301");  // one grapheme, two code units
    const Case cases[] = {
        {"exactly at the limit", QString(500, u'x'), QString(500, u'x')},
        {"one over", QString(501, u'x'), QString(500, u'x') + QStringLiteral("... (501 characters)")},
        {"graphemes counted", accent.repeated(600), accent.repeated(500) + QStringLiteral("... (600 characters)")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so a line from an earlier case cannot satisfy this one.
        LogCapture capture;
        (void)run(QStringLiteral("probe"), {{QStringLiteral("content"), {c.value}}});
        EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info,
                                     QStringLiteral("Executing tool: probe with arguments: [content='%1']").arg(c.logged)));
    }
}

TEST_F(ToolRegistryTest, FailuresBecomeFailedResults)
{
    // A local subclass shows that errors derived from the app's base type are handled too, not
    // just the base type itself.
    struct ToolError : VexTalkError {
        using VexTalkError::VexTalkError;
    };
    struct Case {
        const char *name;
        std::function<ToolResult(const PlainMap &)> answer;
        Json expected;
        // Each row sets exactly one of the two log texts. The check below reads completedLog
        // whenever errorLog is null, so a row with neither would pass a null pointer on.
        const char *errorLog;  // nullptr: none
        const char *completedLog;
    };
    const Case cases[] = {
        {"an app error", [](const PlainMap &) -> ToolResult { throw ToolError(QStringLiteral("The disk is full.")); },
         parseJson(R"({"success":false,"output":"","error":"The disk is full."})"), "Tool probe failed: The disk is full.", nullptr},
        {"another exception", [](const PlainMap &) -> ToolResult { throw std::runtime_error("bad state"); },
         parseJson(R"({"success":false,"output":"","error":"bad state"})"), "Tool probe failed: bad state", nullptr},
        {"the tool's own failure",
         [](const PlainMap &) { return ToolResult{.success = false, .output = QStringLiteral("partial"), .error = QStringLiteral("Exit code: 2")}; },
         parseJson(R"({"success":false,"output":"partial","error":"Exit code: 2"})"), nullptr, "Tool probe completed: success=false"},
    };
    const auto tool = add(QStringLiteral("probe"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same registered tool serves all rows; only its answer is exchanged before each run.
        tool->answer = c.answer;
        LogCapture capture;
        EXPECT_EQ(resultJson(run(QStringLiteral("probe"))), c.expected);
        const QList<LogRecord> errors = capture.records(kLabel, LogLevel::Error);
        if (c.errorLog) {
            // Must stop the test on a mismatch, because the next lines index the first record.
            ASSERT_EQ(errors.size(), 1);
            EXPECT_EQ(errors[0].level, LogLevel::Error);
            EXPECT_EQ(errors[0].text, QString::fromLatin1(c.errorLog));
        } else {
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_TRUE(capture.contains(kLabel, LogLevel::Info, QString::fromLatin1(c.completedLog)));
        }
    }
}

TEST_F(ToolRegistryTest, TheRunsTokenReachesTheTool)
{
    const auto tool = add(QStringLiteral("waiter"));
    tool->waitsForCancel = true;
    CancelToken token;
    // The timer fires after 20 ms, while run() is already waiting, so the cancellation arrives in
    // the middle of the call. The lambda cancels its own copy of the token, and the tool sees it
    // through the copy handed to run().
    QTimer::singleShot(20, token.notifier(), [token] { token.cancel(CancelReason::UserStop); });
    EXPECT_EQ(run(QStringLiteral("waiter"), {}, token).error, QStringLiteral("stopped"));
}

} // namespace
