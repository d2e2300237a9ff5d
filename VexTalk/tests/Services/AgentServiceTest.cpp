// The agent's model turns and loop against a scripted AI client, scripted tools (and the real
// shell tool where processes matter) and a stand-in for the search program.
#include "Services/AgentService.h"

#include "AwaitTask.h"
#include "Platform/Async.h"
#include "Platform/CancelledError.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AIError.h"
#include "Services/AISettings.h"
#include "Services/AgentPrompts.h"
#include "Services/AgentSettings.h"
#include "Services/HybridSearchEngine.h"
#include "Services/Tools/FileSystemTool.h"
#include "Services/Tools/ShellTool.h"
#include "Services/Tools/ToolRegistry.h"
#include "Services/VexdigService.h"
#include "Utilities/VexTalkError.h"
#include "fakes/FakeSecretStore.h"
#include "fakes/ScriptedAgentAI.h"
#include "fakes/ScriptedTool.h"

#include "test_support/temp_dir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using namespace std::chrono_literals;

// The label that the log checks on the service filter by. The tool registry logs under a label of
// its own, so the check on a registry line spells that one out.
const QString kLabel = QStringLiteral("com.morlenco.vextalk.AgentService");
const QString kCancelledAnswer = QStringLiteral("Tool execution was cancelled by user.");
// Compared exactly, because this text comes from the service when the turn limit ends a run; no
// model turn has to be scripted for it.
const QString kBoundAnswer =
    QStringLiteral("I've reached the maximum number of tool calls. Here's what I found so far based on the tool results.");
// Worded to take the tool path, unlike "tell me a joke" further down, which is answered directly.
// It also leaves a scripted "list" action as it is, where a question such as "Is there any PNG?"
// turns the action into a search. Check both effects before changing the words.
const QString kToolQuery = QStringLiteral("list the files here");

std::string text(const QString &value)
{
    return value.toStdString();
}

// The name is the part the tests depend on: a run drops arguments that a registered tool does not
// declare, so a tool has to declare each argument that its scripted calls are meant to deliver.
ToolParameter parameter(const char *name)
{
    return ToolParameter{QString::fromLatin1(name), QStringLiteral("string"), QStringLiteral("p"), false};
}

// Expects a JSON object and converts it key by key. Values keep their JSON type, so {"action", 3}
// stays a number and does not become the text "3"; one of the confirmation cases rests on that.
ParsedToolCall parsed(const char *name, const nlohmann::json &arguments)
{
    ToolCall::Arguments wrapped;
    for (const auto &[key, value] : arguments.items())
        wrapped.emplace(QString::fromStdString(key), decodeAnyCodableValue(Json(value)));
    return ParsedToolCall{QString::fromLatin1(name), std::move(wrapped)};
}

// Answers true after 300 ms, noting the timer's ticks during the wait and at the answer.
QCoro::Task<bool> waitThenConfirm(const int *ticks, int *ticksWhileAsking, int *ticksAtAnswer)
{
    // The timer is already running when the question comes, so only the difference counts: 4 ticks
    // before and 19 at the answer make 15 during the wait.
    const int before = *ticks;
    // A fresh token that nothing else holds, so cancelling the run does not shorten this wait.
    co_await sleepFor(300ms, CancelToken());
    *ticksWhileAsking = *ticks - before;
    *ticksAtAnswer = *ticks;
    co_return true;
}

// A free function with parameters by value: the coroutine frame owns its copies, so the lambda
// that starts it may return, or be destroyed with the service, while the wait is still going on.
QCoro::Task<bool> answerAfter(std::chrono::milliseconds delay, bool answer)
{
    co_await sleepFor(delay, CancelToken());
    co_return answer;
}

ToolResult succeeded(const char *output)
{
    return ToolResult{.success = true, .output = QString::fromLatin1(output), .error = std::nullopt};
}

// Builds a complete service over a temporary folder. A test first queues what the model will do:
// `ai->turns` holds tool-calling replies and `ai->answers` the streamed texts. A turn that finds
// no queued reply makes no call, and the service then asks for a streamed answer. Model requests,
// callbacks and the default tool all write to `ai->events`, which gives one order across them. The
// queues and records carry over from one run to the next within a test.
class AgentServiceTest : public ::testing::Test {
protected:
    AgentServiceTest()
    {
        // A valid reply without hits and a zero status, so that a test which sets a folder gets a
        // search that succeeds and adds nothing, unless it writes another reply.
        writeSearchReply(R"({"query": "q", "results": []})");
        QFile script(m_searchProgram);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        // Each call adds one line with its arguments to searches.log, which `searchCount` counts,
        // and then plays back the two files of `writeSearchReply`. They are read at call time, so
        // a test can change the reply between runs. One arg() fills each %1, while %s is left for
        // the shell's printf.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '%1/searches.log'\ncat '%1/reply.json'\n"
                                    "exit $(cat '%1/status')\n")
                         .arg(folder())
                         .toUtf8());
        // Closing flushes the text to disk, and it has to come before the first search: Linux
        // refuses to execute a file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Both tools run unasked by default, so a test about something else needs no confirmation
        // hook. Levels are stored by tool name, which is why "shell" can be set before a tool of
        // that name is registered.
        m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::never, QStringLiteral("filesystem"));
        m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::never, QStringLiteral("shell"));
        // Room enough for the usual script of one or two calls and an answer, which takes at most
        // three turns. Tests of the limit set their own.
        m_agentSettings.setMaxIterations(5);
        m_files = addTool("filesystem", {parameter("action"), parameter("path"), parameter("pattern"), parameter("depth")});
        // The entry in `ai->events` lets a test check where the tool ran among the model turns and
        // callbacks. A test that replaces `answer` loses that entry.
        m_files->answer = [this](const PlainMap &) {
            ai->events.append(QStringLiteral("tool ran"));
            return succeeded("a.txt\nb.txt");
        };
    }

    QString folder() const { return QString::fromStdString(m_dir.path().string()); }

    std::shared_ptr<ScriptedTool> addTool(const char *name, QList<ToolParameter> parameters)
    {
        // The registry and the caller share this object, so a test can swap `answer` or read
        // `calls` after registration.
        auto tool = std::make_shared<ScriptedTool>(QString::fromLatin1(name), std::move(parameters));
        registry.registerTool(tool);
        return tool;
    }

    // The stand-in search program prints `reply` and ends with `status`.
    void writeSearchReply(const char *reply, int status = 0)
    {
        // Opening with WriteOnly truncates, so nothing of a longer earlier reply remains. Both
        // files are closed when the function returns, so the next search reads them complete.
        QFile replyFile(folder() + QStringLiteral("/reply.json"));
        EXPECT_TRUE(replyFile.open(QIODevice::WriteOnly));
        replyFile.write(reply);
        QFile statusFile(folder() + QStringLiteral("/status"));
        EXPECT_TRUE(statusFile.open(QIODevice::WriteOnly));
        statusFile.write(QByteArray::number(status));
    }
    // Counts over the whole test, not per run, because the script only appends. The log does not
    // exist until the first search, so a failed open means zero.
    int searchCount() const
    {
        QFile log(folder() + QStringLiteral("/searches.log"));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count('\n')) : 0;
    }

    // One run, every callback noted in `ai->events` and the calls in `deliveries`.
    AgentResponse run(const QString &query, QList<ConversationEntry> history = {}, CancelToken token = {})
    {
        // Blocks the test until the run has ended, which keeps the callbacks' use of `this` valid
        // throughout. An exception from the run comes out here, and the cancellation and error
        // tests rely on that.
        return awaitTask(agent.processQuery(
            query, std::move(history), [this](const QString &piece) { ai->events.append(QStringLiteral("token:") + piece); },
            [this](const QString &piece) { ai->events.append(QStringLiteral("thinking:") + piece); },
            [this](const ToolCall &call) {
                // Stores a copy, so each entry keeps the status that the call had at the moment of
                // delivery, even though the run moves the call on afterwards.
                deliveries.append(call);
                ai->events.append(QStringLiteral("call:") + rawValue(call.status));
            },
            std::move(token)));
    }

    // Appends to the queue, after replies that may be left from before. With two calls and the
    // default limit of five, a run takes three turns: two with a call and a third, with nothing
    // queued, that ends in an answer.
    void callEveryTurn(int turns)
    {
        for (int i = 0; i < turns; ++i)
            ai->turns.push_back(ScriptedAgentAI::calling({parsed("filesystem", {{"action", "list"}, {"path", "."}})}));
    }
    // Installs a hook that notes the call and answers `answer`.
    void confirmWith(bool answer)
    {
        // The lambda only forwards and is not a coroutine itself. Captures of a coroutine lambda
        // live in the closure object and not in the coroutine frame, so the static function takes
        // everything it needs as parameters instead.
        agent.setOnConfirmationRequired([this, answer](ToolCall call) -> QCoro::Task<bool> {
            return confirm(this, std::move(call), answer);
        });
    }
    static QCoro::Task<bool> confirm(AgentServiceTest *test, ToolCall call, bool answer)
    {
        // Recorded before the wait, so `asked` shows the call as the hook received it, with its
        // status and the arguments left after undeclared ones were dropped.
        test->asked.append(call);
        co_await sleepFor(0ms, CancelToken());
        co_return answer;
    }
    // This hook is a different channel from the call callback in `run`: "pending" is seen only
    // there, while "awaitingConfirmation", "executing" and "completed" are seen only here.
    void recordStatuses()
    {
        agent.setOnToolStatusUpdate([this](const ToolCall &call) { statuses.append(rawValue(call.status)); });
    }

    // Has to stay the first member. The initialisers below call folder(), and members are built in
    // declaration order. They are destroyed in reverse, so the folder outlives everything that
    // works in it.
    test_support::TempDir m_dir;
    // Only the path is fixed here. The constructor body writes the program itself later, after the
    // service has been built, so building the service must not need the file.
    QString m_searchProgram = folder() + QStringLiteral("/vexdig");
    DefaultsStore m_defaults{folder() + QStringLiteral("/defaults.json")};
    FakeSecretStore m_secrets;
    AISettings m_aiSettings{m_defaults, m_secrets};
    AgentSettings m_agentSettings{m_defaults};
    ToolRegistry registry{m_agentSettings};
    std::shared_ptr<ScriptedAgentAI> ai = std::make_shared<ScriptedAgentAI>();
    // Declared after the settings, the registry and the client it is built from, so it is also
    // destroyed before them. Moving it up would hand it members that are not constructed yet.
    AgentService agent{ai, registry,
                       std::make_shared<HybridSearchEngine>(std::make_shared<VexdigService>(m_searchProgram)),
                       m_agentSettings, m_aiSettings};
    std::shared_ptr<ScriptedTool> m_files;
    QList<ToolCall> deliveries;
    QList<ToolCall> asked;
    QStringList statuses;
    // Records pile up during a test. A test that runs the agent several times clears them wherever
    // a line from an earlier run could satisfy or spoil a check.
    LogCapture log;
};

// The model turn.

TEST_F(AgentServiceTest, ATurnWithCallsYieldsThePendingFirstCallOnly)
{
    // One reply with two calls and some text. Only the filesystem call may come back; the shell
    // call and "Let me look." are both discarded, since neither the content nor the events show
    // them.
    ai->turns.push_back(ScriptedAgentAI::calling(
        {parsed("filesystem", {{"action", "read"}, {"path", "a.txt"}}), parsed("shell", {{"command", "ls"}})},
        QStringLiteral("Let me look.")));
    QList<ToolCall> detected;
    const LLMResponseWithTools response = awaitTask(agent.generateWithTools(
        {{QStringLiteral("user"), QStringLiteral("read a.txt"), std::nullopt}}, {},
        [this](const QString &piece) { ai->events.append(QStringLiteral("token:") + piece); }, {},
        [&detected](const ToolCall &call) { detected.append(call); }, {}));

    // ASSERT and not EXPECT, because the next line dereferences the optional and the test must
    // stop here if it is empty.
    ASSERT_TRUE(response.toolCall());
    const ToolCall &call = *response.toolCall();
    EXPECT_EQ(call.toolName, QStringLiteral("filesystem"));
    EXPECT_EQ(call.status, ToolCallStatus::pending);
    EXPECT_FALSE(call.result);
    EXPECT_EQ(call.arguments.at(QStringLiteral("path")), AnyCodableValue{QStringLiteral("a.txt")});
    EXPECT_TRUE(response.content().isEmpty());
    EXPECT_FALSE(response.thinking());
    ASSERT_EQ(detected.size(), 1);
    EXPECT_EQ(detected.first().id, call.id);
    EXPECT_EQ(ai->events, QStringList{QStringLiteral("function-calling")}) << "the agent model's text is not streamed";
    EXPECT_TRUE(ai->streamingRequests.empty());

    ASSERT_EQ(ai->functionCallingRequests.size(), 1u);
    const auto &request = ai->functionCallingRequests.front();
    // Comparing with the builder's own result keeps this check independent of the prompt's
    // wording. The folder is empty because no working directory has been set.
    EXPECT_EQ(request.systemPrompt, buildAgentSystemPrompt({}, QString()));
    EXPECT_EQ(request.tools, registry.openAIToolDefinitions());
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Native function call detected: filesystem")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Agent model: llama3.2:3b, Chat model: llama3.2:3b")));
}

TEST_F(AgentServiceTest, TheChatModelGetsTheLastUserMessageAsItsPromptAndTheRestAsHistory)
{
    // A single call is queued for two requests on the same messages. The first request consumes
    // it; the second finds no call and goes on to the streamed answer.
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("filesystem", {{"action", "list"}, {"path", "."}})}));
    ai->answers.push_back({.tokens = {QStringLiteral("[Tool Result]\n"), QStringLiteral("One PNG.\n")}});
    // Six messages give one prompt and four history entries. The last user message becomes the
    // prompt. The assistant message with two calls and no text is rewritten to "[Used tool:
    // filesystem, shell]". The one with only white space and an empty call list is dropped, while
    // " An answer " keeps its spaces.
    const QList<FunctionCallingMessage> messages{
        {QStringLiteral("user"), QStringLiteral("earlier question"), std::nullopt},
        {QStringLiteral("assistant"), QString(),
         QList<ParsedToolCall>{parsed("filesystem", {{"action", "list"}}), parsed("shell", {{"command", "ls"}})}},
        {QStringLiteral("tool"), QStringLiteral("out"), std::nullopt},
        {QStringLiteral("assistant"), QStringLiteral("  \n"), QList<ParsedToolCall>{}},
        {QStringLiteral("assistant"), QStringLiteral(" An answer "), std::nullopt},
        {QStringLiteral("user"), QStringLiteral("Is there any PNG?"), std::nullopt},
    };

    const LLMResponseWithTools first = awaitTask(agent.generateWithTools(messages, {}, {}, {}, {}, {}));
    ASSERT_TRUE(first.toolCall());
    const ToolCall::Arguments &corrected = first.toolCall()->arguments;
    // The scripted call said "list" and carried no pattern. The service rewrote it from the last
    // user message: "PNG" in the question became the pattern *png* and the action became a search.
    EXPECT_EQ(corrected.at(QStringLiteral("action")), AnyCodableValue{QStringLiteral("search")}) << "the query was lower-cased";
    EXPECT_EQ(corrected.at(QStringLiteral("pattern")), AnyCodableValue{QStringLiteral("*png*")});

    const LLMResponseWithTools second = awaitTask(agent.generateWithTools(
        messages, {}, [this](const QString &piece) { ai->events.append(QStringLiteral("token:") + piece); }, {}, {}, {}));
    EXPECT_FALSE(second.toolCall());
    // The pieces join to "[Tool Result]\nOne PNG.\n". The returned content loses the marker and
    // the outer white space, although the callback has already passed the raw pieces on.
    EXPECT_EQ(text(second.content()), "One PNG.");
    EXPECT_FALSE(second.thinking());
    ASSERT_EQ(ai->streamingRequests.size(), 1u);
    const auto &request = ai->streamingRequests.front();
    EXPECT_EQ(text(request.userPrompt), "Is there any PNG?");
    EXPECT_EQ(request.systemPrompt, ai->functionCallingRequests.back().systemPrompt);
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("user"), QStringLiteral("earlier question")},
        {QStringLiteral("assistant"), QStringLiteral("[Used tool: filesystem, shell]")},
        {QStringLiteral("tool"), QStringLiteral("out")},
        {QStringLiteral("assistant"), QStringLiteral(" An answer ")},
    };
    // The loop indexes both lists by the expected size, so a shorter history has to stop the test
    // here.
    ASSERT_EQ(request.history.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(text(request.history.at(i).role), text(expected.at(i).first)) << i;
        EXPECT_EQ(text(request.history.at(i).content), text(expected.at(i).second)) << i;
    }
    EXPECT_TRUE(ai->events.contains(QStringLiteral("token:[Tool Result]\n"))) << "pieces pass on raw";
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("User prompt for chat response: Is there any PNG?...")));
}

TEST_F(AgentServiceTest, ThinkingIsKeptExactlyWhenAnyArrived)
{
    // A lone line break counts as thinking and comes back untrimmed. The second answer has no
    // thinking pieces at all and must give an empty optional, not an empty string.
    ai->answers.push_back({.tokens = {QStringLiteral("ok")}, .thinking = {QStringLiteral("\n")}});
    ai->answers.push_back({.tokens = {QStringLiteral("ok")}});
    const QList<FunctionCallingMessage> messages{{QStringLiteral("user"), QStringLiteral("q"), std::nullopt}};
    const LLMResponseWithTools withThinking = awaitTask(agent.generateWithTools(messages, {}, {}, {}, {}, {}));
    EXPECT_EQ(withThinking.thinking(), std::optional(QStringLiteral("\n")));
    const LLMResponseWithTools without = awaitTask(agent.generateWithTools(messages, {}, {}, {}, {}, {}));
    EXPECT_FALSE(without.thinking());

    // Without any user message the prompt is empty and the correction sees nothing.
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("filesystem", {{"action", "list"}})}));
    const LLMResponseWithTools noUser = awaitTask(agent.generateWithTools({}, {}, {}, {}, {}, {}));
    ASSERT_TRUE(noUser.toolCall());
    EXPECT_EQ(noUser.toolCall()->arguments.at(QStringLiteral("action")), AnyCodableValue{QStringLiteral("list")});
}

TEST_F(AgentServiceTest, TheDirectAnswerIsTrimmedButNotCleaned)
{
    // The pieces join to "  Hello!\n", and trimming the whole leaves "Hello!".
    ai->answers.push_back({.tokens = {QStringLiteral("  "), QStringLiteral("Hello!"), QStringLiteral("\n")}});
    const AgentResponse hello = awaitTask(agent.generateDirectChatResponse(QStringLiteral("hi"), QStringLiteral("SYS"),
                                                                           {}, {}, {}));
    EXPECT_EQ(text(hello.content), "Hello!");
    EXPECT_TRUE(hello.toolCalls.isEmpty());
    EXPECT_FALSE(hello.thinking);
    ASSERT_EQ(ai->streamingRequests.size(), 1u);
    EXPECT_EQ(ai->streamingRequests.front().systemPrompt, QStringLiteral("SYS"));
    EXPECT_EQ(ai->streamingRequests.front().userPrompt, QStringLiteral("hi"));
    EXPECT_TRUE(ai->streamingRequests.front().history.isEmpty());

    // The same marker that generateWithTools strips from its answer stays in the text here, so the
    // two paths must not share their clean-up.
    ai->answers.push_back({.tokens = {QStringLiteral("[Tool Result]\nx")}, .thinking = {QStringLiteral("hm")}});
    const AgentResponse raw = awaitTask(agent.generateDirectChatResponse(QStringLiteral("hi"), QStringLiteral("SYS"),
                                                                         {}, {}, {}));
    EXPECT_EQ(text(raw.content), "[Tool Result]\nx");
    EXPECT_EQ(raw.thinking, std::optional(QStringLiteral("hm")));
}

TEST_F(AgentServiceTest, AThrowingToolBecomesAFailedResult)
{
    auto broken = addTool("broken", {});
    // The exception does not reach the caller. It is logged under the registry's label and comes
    // back as a failed result whose error is the exception's own text.
    broken->answer = [](const PlainMap &) -> ToolResult { throw VexTalkError(QStringLiteral("disk on fire")); };
    QList<bool> busy;
    // Reads the property inside the signal handler, so the expected {true, false} also shows that
    // the value has already changed when the signal is sent.
    QObject::connect(&agent, &AgentService::isExecutingToolsChanged, [&] { busy.append(agent.isExecutingTools()); });

    ToolCall call;
    call.toolName = QStringLiteral("broken");
    const ToolResult result = awaitTask(agent.executeToolCall(call, {}));
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.output.isEmpty());
    EXPECT_EQ(result.error, std::optional(QStringLiteral("disk on fire")));
    EXPECT_FALSE(agent.isExecutingTools());
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Executing tool: broken")));
    EXPECT_TRUE(log.contains(QStringLiteral("com.morlenco.vextalk.ToolRegistry"), LogLevel::Error,
                             QStringLiteral("Tool broken failed: disk on fire")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Tool broken completed: failed")));

    call.toolName = QStringLiteral("filesystem");
    EXPECT_TRUE(awaitTask(agent.executeToolCall(call, {})).success);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Tool filesystem completed: success")));
}

TEST_F(AgentServiceTest, ConfirmationFollowsTheSettingsAndTheActionOnlyOfToolsThatDeclareIt)
{
    // This tool declares no "action", unlike the filesystem tool. The cases below pass one to it
    // all the same, to show that the declaration decides whether an action counts.
    addTool("shell", {parameter("command"), parameter("workingDirectory")});
    const auto decide = [this](const char *tool, const nlohmann::json &arguments) {
        ToolCall call;
        call.toolName = QString::fromLatin1(tool);
        // These arguments go straight to the decision, without the dropping of undeclared ones
        // that happens in a run. The decision therefore has to ignore a foreign "action" by
        // itself.
        call.arguments = parsed(tool, arguments).arguments;
        return agent.shouldRequireConfirmation(call);
    };
    struct Case {
        const char *tool;
        ToolConfirmationLevel level;
        nlohmann::json arguments;
        bool asks;
    };
    // For the filesystem tool at onWrite, "read" passes and "copy" asks. A shell call with
    // "action": "list" still asks at onWrite and at onDangerous; if that action counted, the call
    // would pass like the filesystem "list" above it. The last row shows that an unregistered tool
    // asks even at the level never.
    const Case cases[] = {
        {"filesystem", ToolConfirmationLevel::onWrite, {{"action", "read"}}, false},
        {"filesystem", ToolConfirmationLevel::onWrite, {{"action", "copy"}}, true},
        {"filesystem", ToolConfirmationLevel::onWrite, {{"action", 3}}, true},  // a number is no action
        {"filesystem", ToolConfirmationLevel::onDangerous, {{"action", "list"}}, false},
        {"filesystem", ToolConfirmationLevel::never, {{"action", "delete"}}, false},
        {"shell", ToolConfirmationLevel::onWrite, {{"command", "rm -r x"}, {"action", "list"}}, true},
        {"shell", ToolConfirmationLevel::onDangerous, {{"command", "rm -r x"}, {"action", "list"}}, true},
        {"shell", ToolConfirmationLevel::never, {{"command", "rm -r x"}}, false},
        {"unknown", ToolConfirmationLevel::never, {{"action", "read"}}, true},
    };
    for (const Case &c : cases) {
        // Each row sets the level for its own tool, so no row depends on the level that an earlier
        // one left behind.
        m_agentSettings.setConfirmationLevel(c.level, QString::fromLatin1(c.tool));
        EXPECT_EQ(decide(c.tool, c.arguments), c.asks) << c.tool << ' ' << c.arguments.dump();
    }
}

TEST_F(AgentServiceTest, EveryFolderAssignmentReachesTheToolsOfTheirKind)
{
    // The folder is pushed only to tools of the real classes, so the scripted ones cannot stand in
    // here. The registered objects are kept in locals to read their folders directly.
    auto files = std::make_shared<FileSystemTool>();
    auto shell = std::make_shared<ShellTool>(m_agentSettings);
    files->setAllowedBasePath(QStringLiteral("/before"));
    registry.registerTool(files);
    registry.registerTool(shell);
    // Shares the registry with the fixture's service, so a push from its constructor would
    // overwrite "/before". The search engine may be null here because this service runs no query.
    const AgentService fresh(ai, registry, nullptr, m_agentSettings, m_aiSettings);
    EXPECT_TRUE(fresh.workingDirectory().isEmpty());
    EXPECT_EQ(files->allowedBasePath(), QStringLiteral("/before")) << "construction pushes nothing";

    agent.setWorkingDirectory(QStringLiteral("/a"));
    EXPECT_EQ(files->allowedBasePath(), QStringLiteral("/a"));
    EXPECT_EQ(shell->workingDirectory(), QStringLiteral("/a"));
    // Changes the tool behind the service's back. A setter that returned early for an unchanged
    // folder would leave "/elsewhere" in place after the next line.
    files->setAllowedBasePath(QStringLiteral("/elsewhere"));
    agent.setWorkingDirectory(QStringLiteral("/a"));
    EXPECT_EQ(files->allowedBasePath(), QStringLiteral("/a")) << "the same folder is pushed again";

    // Another kind of tool under "shell" is passed over; the file-system tool still gets it.
    registry.registerTool(std::make_shared<ScriptedTool>(QStringLiteral("shell")));
    agent.setWorkingDirectory(QStringLiteral("/b"));
    EXPECT_EQ(agent.workingDirectory(), QStringLiteral("/b"));
    EXPECT_EQ(files->allowedBasePath(), QStringLiteral("/b"));
    // The local pointer keeps the replaced shell tool alive. It is no longer the tool registered
    // under its name, so it still has the folder from before.
    EXPECT_EQ(shell->workingDirectory(), QStringLiteral("/a"));
}

// The loop.

TEST_F(AgentServiceTest, TheBoundEndsARunThatCallsAToolEveryTurn)
{
    // The limit equals the number of queued calls, so the run stops right after the third tool
    // result and no turn is left for an answer.
    m_agentSettings.setMaxIterations(3);
    callEveryTurn(3);
    const AgentResponse response = run(kToolQuery);

    EXPECT_EQ(response.content, kBoundAnswer);
    EXPECT_FALSE(response.thinking);
    EXPECT_EQ(response.toolCalls.size(), 3);
    EXPECT_EQ(ai->functionCallingRequests.size(), 3u);
    EXPECT_TRUE(ai->streamingRequests.empty());
    EXPECT_EQ(m_files->calls.size(), 3);
    // The blank line follows each finished tool call, the last one included, even though no
    // further text comes after it.
    EXPECT_EQ(ai->events.count(QStringLiteral("token:\n\n")), 3);
    EXPECT_EQ(ai->events.last(), QStringLiteral("token:\n\n"));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Warning, QStringLiteral("Agent reached max iterations (3)")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Agent iteration 3/3")));
    EXPECT_EQ(agent.toolHistory().size(), 3);
    EXPECT_FALSE(agent.currentToolCall());

    // Each turn sees the calls before it as an assistant message with empty content and a
    // "tool" message with the output.
    const QList<FunctionCallingMessage> &last = ai->functionCallingRequests.back().messages;
    // One user message plus an assistant and a tool message for each of the two earlier calls: 1 +
    // 2 * 2 = 5. The third call's pair is not in any request, because the limit ends the run
    // first.
    ASSERT_EQ(last.size(), 5);
    EXPECT_EQ(last.at(0).role, QStringLiteral("user"));
    EXPECT_EQ(last.at(1).role, QStringLiteral("assistant"));
    EXPECT_TRUE(last.at(1).content.isEmpty());
    ASSERT_TRUE(last.at(1).toolCalls);
    EXPECT_EQ(*last.at(1).toolCalls, (QList<ParsedToolCall>{parsed("filesystem", {{"action", "list"}, {"path", "."}})}));
    EXPECT_EQ(last.at(2).role, QStringLiteral("tool"));
    EXPECT_EQ(last.at(2).content, QStringLiteral("a.txt\nb.txt"));
    EXPECT_FALSE(last.at(2).toolCalls);
}

TEST_F(AgentServiceTest, ABoundBelowOneRunsNoTurn)
{
    // Zero and negative limits are taken literally and do not mean "no limit": the loop is not
    // entered, yet the warning and the fixed answer are the same as for a limit that was used up.
    for (const qint64 bound : {0, -2}) {
        m_agentSettings.setMaxIterations(bound);
        log.clear();
        const AgentResponse response = run(kToolQuery);
        EXPECT_EQ(response.content, kBoundAnswer);
        EXPECT_TRUE(response.toolCalls.isEmpty());
        EXPECT_TRUE(log.contains(kLabel, LogLevel::Warning, QStringLiteral("Agent reached max iterations (%1)").arg(bound)));
    }
    EXPECT_TRUE(ai->functionCallingRequests.empty());
    EXPECT_TRUE(ai->streamingRequests.empty());
}

TEST_F(AgentServiceTest, AnAnswerWithoutACallEndsTheRunWithThatTurnsTextAndThinking)
{
    // No call is queued, so the first turn is also the last. It still makes two requests, first
    // the function-calling one and then the streamed one, as the events show.
    ai->answers.push_back({.tokens = {QStringLiteral("Two "), QStringLiteral("files.")}, .thinking = {QStringLiteral("hm")}});
    const QList<ConversationEntry> history{{QStringLiteral("user"), QStringLiteral("before")},
                                           {QStringLiteral("assistant"), QStringLiteral("answer before")}};
    const AgentResponse response = run(kToolQuery, history);
    EXPECT_EQ(text(response.content), "Two files.");
    EXPECT_EQ(response.thinking, std::optional(QStringLiteral("hm")));
    EXPECT_TRUE(response.toolCalls.isEmpty());
    EXPECT_EQ(ai->events, (QStringList{QStringLiteral("function-calling"), QStringLiteral("streaming"),
                                       QStringLiteral("thinking:hm"), QStringLiteral("token:Two "),
                                       QStringLiteral("token:files.")}));
    const QList<FunctionCallingMessage> &messages = ai->functionCallingRequests.front().messages;
    // The two earlier entries come first and the new query last, which matters because the last
    // user message serves as the prompt for the chat model.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages.at(1).content, QStringLiteral("answer before"));
    EXPECT_EQ(messages.at(2).content, kToolQuery);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Agent completed without tool call")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info,
                             QStringLiteral("Starting agent processing for query: list the files here...")));
}

TEST_F(AgentServiceTest, ATriagedQueryIsAnsweredDirectlyWithTheFolderHits)
{
    // The first hit checks three conversions: the heading drops the final ".txt" from
    // report.pdf.txt, the file line keeps the full path, and a score of 0.9 reads as 90%. In the
    // second, notes.md keeps its extension.
    writeSearchReply(R"({"query": "q", "results": [
        {"path": "/f/report.pdf.txt", "start_line": 0, "content": "Revenue grew.", "score": 0.9},
        {"path": "/f/notes.md", "start_line": 3, "content": "Call Anna.", "score": 0.4}]})");
    // Without a folder the search is skipped, and the prompt would have no documents to check.
    agent.setWorkingDirectory(folder());
    ai->answers.push_back({.tokens = {QStringLiteral("A joke.")}});
    const AgentResponse response = run(QStringLiteral("tell me a joke"));

    EXPECT_EQ(text(response.content), "A joke.");
    EXPECT_TRUE(response.toolCalls.isEmpty());
    // The function-calling model is not asked at all for such a query, while the folder search
    // still runs once and its hits go into the direct prompt.
    EXPECT_TRUE(ai->functionCallingRequests.empty());
    ASSERT_EQ(ai->streamingRequests.size(), 1u);
    const QString &prompt = ai->streamingRequests.front().systemPrompt;
    EXPECT_TRUE(prompt.contains(QStringLiteral("### Document 1: report.pdf\nFile: /f/report.pdf.txt\nRelevance: 90%")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("### Document 2: notes.md")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("## Current Working Directory\n") + folder() + u'\n'));
    EXPECT_TRUE(m_files->calls.isEmpty());
    EXPECT_EQ(searchCount(), 1);
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Found 2 relevant indexed documents for context")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info,
                             QStringLiteral("Query appears to be nonsense - skipping tools, using direct chat")));
}

TEST_F(AgentServiceTest, TheFolderSearchRunsOncePerRunAndOnlyWithAFolder)
{
    // Two calls and an answer make three turns, enough to tell one search per run from one search
    // per turn.
    callEveryTurn(2);
    run(kToolQuery);
    EXPECT_EQ(searchCount(), 0) << "no folder, no search";
    EXPECT_EQ(ai->functionCallingRequests.front().systemPrompt, buildAgentSystemPrompt({}, QString()));

    agent.setWorkingDirectory(folder());
    callEveryTurn(2);
    log.clear();
    run(kToolQuery);
    EXPECT_EQ(searchCount(), 1) << "once for three turns";
    EXPECT_FALSE(log.contains(kLabel, LogLevel::Info, QStringLiteral("relevant indexed documents"))) << "no hits";

    // Unreadable output together with a failing status. The search error must end as a single
    // warning, and the run goes on as if there were no hits.
    writeSearchReply("broken", 2);
    log.clear();
    ai->answers.push_back({.tokens = {QStringLiteral("Still here.")}});
    const AgentResponse response = run(kToolQuery);
    EXPECT_EQ(text(response.content), "Still here.");
    // The counter covers the whole test: none from the first run, one from the second and one from
    // this failed search.
    EXPECT_EQ(searchCount(), 2);
    const QList<LogRecord> warnings = log.records(kLabel, LogLevel::Warning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().text.startsWith(QStringLiteral("Failed to search indexed content: Execution failed")))
        << text(warnings.first().text);
    EXPECT_EQ(ai->functionCallingRequests.back().systemPrompt, buildAgentSystemPrompt({}, folder()));
}

TEST_F(AgentServiceTest, ACallThatNeedsConsentIsRefusedWithoutAHook)
{
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("filesystem"));
    // The refusal ends the first run after one call, so the second stays queued and serves the run
    // that follows confirmWith(false).
    callEveryTurn(2);
    recordStatuses();
    const AgentResponse response = run(kToolQuery);

    EXPECT_EQ(response.content, kCancelledAnswer);
    EXPECT_FALSE(response.thinking);
    ASSERT_EQ(response.toolCalls.size(), 1);
    // The recorded call ends as cancelled, but the status hook is not told: it saw
    // "awaitingConfirmation" and nothing more. A display driven by the hook alone would miss the
    // end of this call.
    EXPECT_EQ(response.toolCalls.last().status, ToolCallStatus::cancelled);
    EXPECT_FALSE(response.toolCalls.last().result);
    EXPECT_FALSE(agent.currentToolCall());
    EXPECT_TRUE(m_files->calls.isEmpty());
    EXPECT_EQ(ai->functionCallingRequests.size(), 1u);
    EXPECT_EQ(statuses, QStringList{QStringLiteral("awaitingConfirmation")});

    // A denial ends the run the same way; the next run starts a fresh history without the
    // refused call's messages.
    confirmWith(false);
    run(kToolQuery);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().status, ToolCallStatus::awaitingConfirmation);
    // One entry and not two, because each run starts its tool history afresh.
    EXPECT_EQ(agent.toolHistory().size(), 1);
    for (const auto &request : ai->functionCallingRequests) {
        for (const FunctionCallingMessage &message : request.messages)
            EXPECT_NE(message.role, QStringLiteral("tool"));
    }
}

TEST_F(AgentServiceTest, AFailedResultWithoutErrorTextReachesTheModelAsUnknownError)
{
    callEveryTurn(2);
    // Replaces the second of the two queued calls, so that the two failures belong to different
    // actions.
    ai->turns.back() = ScriptedAgentAI::calling({parsed("filesystem", {{"action", "read"}, {"path", "x"}})});
    // The counter lives in the mutable lambda. The first call fails with output but no error text,
    // and later calls fail with an error text.
    m_files->answer = [n = 0](const PlainMap &) mutable {
        if (++n == 1)
            return ToolResult{.success = false, .output = QStringLiteral("partial"), .error = std::nullopt};
        return ToolResult{.success = false, .output = {}, .error = QStringLiteral("No such file: x")};
    };
    ai->answers.push_back({.tokens = {QStringLiteral("Nothing there.")}});
    const AgentResponse response = run(kToolQuery);

    EXPECT_EQ(text(response.content), "Nothing there.");
    ASSERT_EQ(response.toolCalls.size(), 2);
    EXPECT_EQ(response.toolCalls.at(0).status, ToolCallStatus::failed);
    // The partial output stays in the recorded result, yet the model is told only "Error: Unknown
    // error". Output of a failed call does not reach it.
    EXPECT_EQ(response.toolCalls.at(0).result->output, QStringLiteral("partial"));
    ASSERT_EQ(ai->functionCallingRequests.size(), 3u);
    EXPECT_EQ(text(ai->functionCallingRequests.at(1).messages.last().content), "Error: Unknown error");
    EXPECT_EQ(ai->functionCallingRequests.at(1).messages.last().role, QStringLiteral("tool"));
    EXPECT_EQ(text(ai->functionCallingRequests.at(2).messages.last().content), "Error: No such file: x");
}

TEST_F(AgentServiceTest, StatusesAndDeliveriesFollowEachCall)
{
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("filesystem"));
    confirmWith(true);
    recordStatuses();
    QList<std::optional<ToolCallStatus>> current;
    // Notes the status at each change, with an empty entry when the current call is cleared.
    // "completed" does not appear in this list, because the call is cleared at that point; only
    // the status hook reports it.
    QObject::connect(&agent, &AgentService::currentToolCallChanged, [&] {
        current.append(agent.currentToolCall() ? std::optional(agent.currentToolCall()->status) : std::nullopt);
    });
    callEveryTurn(1);
    ai->answers.push_back({.tokens = {QStringLiteral("Done.")}});
    const AgentResponse response = run(kToolQuery);

    // The same call is delivered twice, both times pending and both times before the tool runs. A
    // receiver that adds an entry per delivery has to match on the id to avoid a duplicate.
    ASSERT_EQ(deliveries.size(), 2);
    EXPECT_EQ(deliveries.at(0).id, deliveries.at(1).id);
    EXPECT_EQ(deliveries.at(0).status, ToolCallStatus::pending);
    EXPECT_EQ(deliveries.at(1).status, ToolCallStatus::pending);
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("awaitingConfirmation"), QStringLiteral("executing"),
                                     QStringLiteral("completed")}));
    EXPECT_EQ(current, (QList<std::optional<ToolCallStatus>>{ToolCallStatus::pending, ToolCallStatus::awaitingConfirmation,
                                                             ToolCallStatus::executing, std::nullopt}));
    ASSERT_EQ(response.toolCalls.size(), 1);
    EXPECT_EQ(response.toolCalls.first().id, deliveries.first().id);
    EXPECT_EQ(response.toolCalls.first().status, ToolCallStatus::completed);
    EXPECT_EQ(response.toolCalls.first().result->output, QStringLiteral("a.txt\nb.txt"));
    EXPECT_EQ(ai->events, (QStringList{QStringLiteral("function-calling"), QStringLiteral("call:pending"),
                                       QStringLiteral("call:pending"), QStringLiteral("tool ran"),
                                       QStringLiteral("token:\n\n"), QStringLiteral("function-calling"),
                                       QStringLiteral("streaming"), QStringLiteral("token:Done.")}));
}

TEST_F(AgentServiceTest, UndeclaredArgumentsNeitherDecideNorReachTheHookOrTheTool)
{
    auto shell = addTool("shell", {parameter("command"), parameter("workingDirectory")});
    confirmWith(true);
    // At both levels a filesystem call with the action "list" passes unasked. The shell call
    // carries that same action, so being asked each time proves that it had no influence.
    for (const ToolConfirmationLevel level : {ToolConfirmationLevel::onWrite, ToolConfirmationLevel::onDangerous}) {
        m_agentSettings.setConfirmationLevel(level, QStringLiteral("shell"));
        asked.clear();
        ai->turns.push_back(ScriptedAgentAI::calling({parsed("shell", {{"command", "rm -r x"}, {"action", "list"}})}));
        run(QStringLiteral("run the cleanup"));
        ASSERT_EQ(asked.size(), 1) << text(rawValue(level));
        EXPECT_FALSE(asked.first().arguments.contains(QStringLiteral("action")));
        EXPECT_EQ(asked.first().arguments.at(QStringLiteral("command")), AnyCodableValue{QStringLiteral("rm -r x")});
    }
    ASSERT_EQ(shell->calls.size(), 2);
    EXPECT_FALSE(shell->calls.first().contains(QStringLiteral("action")));
    EXPECT_TRUE(log.contains(kLabel, LogLevel::Info, QStringLiteral("Dropped undeclared argument 'action' for tool shell")));

    // The file-system tool declares "action": reading runs unasked, copying asks.
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::onWrite, QStringLiteral("filesystem"));
    asked.clear();
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("filesystem", {{"action", "read"}, {"path", "a"}})}));
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("filesystem", {{"action", "copy"}, {"path", "a"}})}));
    run(QStringLiteral("read a, then copy it"));
    // Two calls ran but only one question was asked, and the next line shows that it was for the
    // copy.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().arguments.at(QStringLiteral("action")), AnyCodableValue{QStringLiteral("copy")});
    EXPECT_EQ(m_files->calls.size(), 2);

    // A call for an unregistered tool keeps its arguments, asks, and fails as unknown.
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("browser", {{"url", "x"}})}));
    asked.clear();
    const AgentResponse response = run(QStringLiteral("open the browser"));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().arguments.contains(QStringLiteral("url")));
    ASSERT_EQ(response.toolCalls.size(), 1);
    // The hook still agrees here, so the call is carried out, and the missing tool turns up as an
    // ordinary failed result and not as an exception.
    EXPECT_EQ(response.toolCalls.first().result->error, std::optional(QStringLiteral("Unknown tool: browser")));
}

TEST_F(AgentServiceTest, CancellingDuringAToolRecordsTheCallThenStops)
{
    // The tool holds its answer until the token is cancelled, so the cancellation is sure to
    // arrive in the middle of a call.
    m_files->waitsForCancel = true;
    callEveryTurn(2);
    CancelToken token;
    // Has to be set before `run`, which does not return until the run is over. The lambda holds a
    // copy of the token; copies share their state, so cancelling this one stops the run.
    QTimer::singleShot(50ms, [token] { token.cancel(CancelReason::UserStop); });
    try {
        run(kToolQuery, {}, token);
        ADD_FAILURE() << "the run ended normally";
    } catch (const CancelledError &error) {
        EXPECT_EQ(error.reason(), CancelReason::UserStop);
    }
    // The interrupted tool still returned a result, and the call was recorded as failed before the
    // run threw. The second queued call is not requested, and no blank line is sent.
    ASSERT_EQ(agent.toolHistory().size(), 1);
    EXPECT_EQ(agent.toolHistory().first().status, ToolCallStatus::failed);
    EXPECT_EQ(agent.toolHistory().first().result->error, std::optional(QStringLiteral("stopped")));
    EXPECT_FALSE(agent.currentToolCall());
    EXPECT_FALSE(agent.isExecutingTools());
    EXPECT_EQ(ai->functionCallingRequests.size(), 1u);
    EXPECT_FALSE(ai->events.contains(QStringLiteral("token:\n\n")));

    // A token cancelled before the run stops it before the first turn.
    CancelToken cancelled;
    cancelled.cancel(CancelReason::UserStop);
    EXPECT_THROW(run(kToolQuery, {}, cancelled), CancelledError);
    EXPECT_EQ(ai->functionCallingRequests.size(), 1u);
}

TEST_F(AgentServiceTest, CancellingEndsARunningShellCommandAtOnce)
{
    // Registered before the folder is set, because the folder is pushed to the tools only when it
    // is assigned.
    registry.registerTool(std::make_shared<ShellTool>(m_agentSettings));
    agent.setWorkingDirectory(folder());
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("shell", {{"command", "sleep 20"}})}));
    CancelToken token;
    // Stopped once the command runs, however long a loaded machine takes to get there.
    agent.setOnToolStatusUpdate([token](const ToolCall &call) {
        if (call.status == ToolCallStatus::executing)
            QTimer::singleShot(300ms, [token] { token.cancel(CancelReason::UserStop); });
    });
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(run(QStringLiteral("run sleep"), {}, token), CancelledError);
    // Half of the command's 20 seconds: a run that waited for the command to finish would clearly
    // fail, while a slow machine keeps ample room.
    EXPECT_LT(clock.elapsed(), 10000) << "the command did not run on";
    ASSERT_EQ(agent.toolHistory().size(), 1);
    EXPECT_EQ(agent.toolHistory().first().status, ToolCallStatus::failed);
    EXPECT_EQ(ai->functionCallingRequests.size(), 1u);
}

TEST_F(AgentServiceTest, RunsOnOneServiceTakeTurns)
{
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("filesystem"));
    // The slow answer holds the first run in the middle of its call, so the second one is started
    // while the first is unfinished.
    agent.setOnConfirmationRequired([](ToolCall) -> QCoro::Task<bool> { return answerAfter(200ms, true); });
    callEveryTurn(1);
    const auto start = [this](const char *query) {
        return agent.processQuery(QString::fromLatin1(query), {}, {}, {}, {}, {});
    };
    // Both runs are started before either is awaited; awaiting the first before starting the
    // second would prove nothing about taking turns.
    auto first = start("list the first folder");
    auto second = start("list the second folder");
    const AgentResponse firstResponse = awaitTask(std::move(first));
    const AgentResponse secondResponse = awaitTask(std::move(second));

    EXPECT_EQ(firstResponse.toolCalls.size(), 1);
    EXPECT_TRUE(secondResponse.toolCalls.isEmpty());
    // The first run makes two requests, one with the call and one that leads to the answer, and
    // the second makes one. If the runs overlapped, the second query would show up before the
    // first run's last request. It could also have taken the only queued call.
    ASSERT_EQ(ai->functionCallingRequests.size(), 3u);
    const QStringList queries{ai->functionCallingRequests.at(0).messages.first().content,
                              ai->functionCallingRequests.at(1).messages.first().content,
                              ai->functionCallingRequests.at(2).messages.first().content};
    EXPECT_EQ(queries, (QStringList{QStringLiteral("list the first folder"), QStringLiteral("list the first folder"),
                                    QStringLiteral("list the second folder")}));
}

TEST_F(AgentServiceTest, DestroyingTheServiceEndsItsRun)
{
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("filesystem"));
    // Held by pointer so that it can be destroyed during its run. It has no folder and therefore
    // does no search, so the null search engine is not used.
    auto owned = std::make_unique<AgentService>(ai, registry, nullptr, m_agentSettings, m_aiSettings);
    owned->setOnConfirmationRequired([](ToolCall) -> QCoro::Task<bool> { return answerAfter(200ms, true); });
    callEveryTurn(1);
    auto running = owned->processQuery(kToolQuery, {}, {}, {}, {}, {});
    // Fires after 50 ms, while the hook still waits out its 200 ms, so the service disappears with
    // a question open.
    QTimer::singleShot(50ms, [&owned] { owned.reset(); });
    try {
        awaitTask(std::move(running));
        ADD_FAILURE() << "the run ended normally";
    } catch (const CancelledError &error) {
        // The reason tells callers that the service has gone, as opposed to UserStop when the user
        // ends the run.
        EXPECT_EQ(error.reason(), CancelReason::OwnerGone);
    }
    // The hook would have answered yes, but that answer must not start the tool once the service
    // is gone.
    EXPECT_TRUE(m_files->calls.isEmpty());
}

TEST_F(AgentServiceTest, ErrorsOfTheModelLeaveTheRunUnchanged)
{
    callEveryTurn(1);
    // The first turn completes its call; the second breaks off in the middle of the stream, so the
    // error comes up with a finished call already on record.
    ai->turns.push_back(FunctionCallingReply{QString(), {}, StreamEnd::interrupted(QStringLiteral("closed early"))});
    try {
        run(kToolQuery);
        ADD_FAILURE() << "the run ended normally";
    } catch (const AIError &error) {
        EXPECT_EQ(error.kind(), AIError::Kind::streamError);
        EXPECT_EQ(text(error.description()), "Stream error: closed early");
    }
    EXPECT_EQ(agent.toolHistory().size(), 1) << "the ended call stays";
    EXPECT_FALSE(agent.currentToolCall());
}

TEST_F(AgentServiceTest, TheMainThreadKeepsRunningWhileTheLoopWaits)
{
    registry.registerTool(std::make_shared<ShellTool>(m_agentSettings));
    agent.setWorkingDirectory(folder());
    m_agentSettings.setConfirmationLevel(ToolConfirmationLevel::always, QStringLiteral("shell"));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // The timer can tick only while this thread's event loop runs. A wait that blocked the thread
    // would therefore show up as missing ticks.
    timer.start(20ms);
    // Starts at -1 so that the check also fails if the hook is not called at all.
    int ticksWhileAsking = -1;
    int ticksAtAnswer = 0;
    agent.setOnConfirmationRequired([&](ToolCall) { return waitThenConfirm(&ticks, &ticksWhileAsking, &ticksAtAnswer); });
    ai->turns.push_back(ScriptedAgentAI::calling({parsed("shell", {{"command", "sleep 2; echo slept"}})}));
    ai->answers.push_back({.tokens = {QStringLiteral("It slept.")}});

    QElapsedTimer clock;
    clock.start();
    const AgentResponse response = run(QStringLiteral("run sleep"));
    // Taken from the tick count at the answer, so that ticks during the question are not credited
    // to the command.
    const int ticksAfterAsking = ticks - ticksAtAnswer;
    // 300 ms at 20 ms a tick gives about 15, and asking for 10 allows for late ticks.
    EXPECT_GE(ticksWhileAsking, 10) << "the hook waited 300 ms";
    EXPECT_GE(clock.elapsed(), 2000);
    // Half of the expected 100 (2000 ms / 20 ms) is enough to prove that the loop kept running,
    // even on a busy machine.
    EXPECT_GE(ticksAfterAsking, 50) << "about 100 ticks while the command ran";
    ASSERT_EQ(response.toolCalls.size(), 1);
    EXPECT_EQ(response.toolCalls.first().result->output.trimmed(), QStringLiteral("slept"));
}

} // namespace
