// Streamed answers from end to end: the view model with the real AI service against the fake
// servers on 127.0.0.1.
#include "AwaitTask.h"
#include "Services/AIServiceTestSupport.h"
#include "Services/ChatDatabase.h"
#include "ViewModels/ChatViewModel.h"
#include "fakes/ScriptedChatServices.h"
#include "fakes/ScriptedFileDialogs.h"

#include "test_support/scoped_env.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// One line of Ollama's streamed chat reply, with done set to false so that the stream goes on.
std::string answerLine(const std::string &text)
{
    return json{{"message", {{"role", "assistant"}, {"content", text}}}, {"done", false}}.dump();
}
// Carries its text in the thinking field and leaves content empty, so that the two kinds of text
// can be told apart by the reader.
std::string thinkingLine(const std::string &text)
{
    return json{{"message", {{"role", "assistant"}, {"content", ""}, {"thinking", text}}}}.dump();
}
const std::string kDone = json{{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}}.dump();
// One server-sent event of an OpenAI-style stream. The extra pair of braces around index and delta
// makes choices an array with one object.
std::string sse(const std::string &text)
{
    return "data: " + json{{"id", "c"}, {"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}}.dump();
}

// Turns the event loop, where the replies and coroutines make progress, for at most ten seconds.
// The condition is tested once more at the end, so one that comes true in the last turn still
// counts.
bool runEventsUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// The order of the members matters. The data directory needs f.dir and is set before the database
// is constructed, and the model comes last so that it is destroyed before the database, settings
// and dialogs it was given.
class ConversationServers : public ::testing::Test {
protected:
    AIServiceFixture f;
    test_support::ScopedEnv dataHome{"XDG_DATA_HOME", (f.dir.path() / "data").string()};
    ChatDatabase database;
    ScriptedFileDialogs fileDialogs;
    QString folder = QString::fromStdString((f.dir.path() / "project").string());
    std::unique_ptr<ChatViewModel> model;

    // A view model over the real AI service, streaming, on an indexed folder with one thread;
    // waits until the service has answered its availability check.
    void start(const FakeServer &server, ChatViewModel::Timings timings = {})
    {
        f.settings.setCustomBaseURL(baseOf(server));
        f.settings.setStreamingEnabled(true);
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        // Everything but the AI service stays scripted; the real client replaces that one before
        // the services are moved into the model.
        ScriptedChatServices scripted = makeScriptedChatServices();
        scripted.services.aiService = makeAIServiceClient(f.settings);
        model = std::make_unique<ChatViewModel>(std::move(scripted.services), database, f.defaults, f.settings,
                                                fileDialogs, timings);
        model->setActiveFolderPath(folder);
        model->createNewThread();
        // A failed ASSERT leaves this helper and not the calling test; it also needs the helper to
        // return void.
        ASSERT_TRUE(runEventsUntil([&] { return model->ollamaAvailable(); }));
    }

    // Returns when the whole exchange is over, so callers can compare the messages straight away.
    void send(const QString &text)
    {
        model->setInputText(text);
        awaitTask(model->sendMessage());
    }

    // Reads from the database and not from the model, to show what was really stored. It needs a
    // current thread, which start() creates.
    [[nodiscard]] QStringList storedTexts()
    {
        QStringList texts;
        for (const ChatMessage &message : database.getMessages(*model->currentThreadId()))
            texts.append(message.content);
        return texts;
    }
};

// The pieces of each kind are joined on their own: two thinking lines give the thinking text and
// three answer lines the content. The store then holds one row for the question and one for the
// answer, not one for each piece.
TEST_F(ConversationServers, OllamaThinkingAndAnswerEndInOneStoredMessage)
{
    auto server = f.serve({{"POST /api/chat",
                            {{{"lines", {thinkingLine("Let me think about it"), thinkingLine(" a little"),
                                         answerLine("The answer"), answerLine(" is 42.\n"), answerLine("Done"), kDone}},
                              {"line_delay", 0.02}}}}});
    start(*server);
    send(u"question"_s);
    const ChatMessage &answer = model->messages().last();
    EXPECT_EQ(answer.content, u"The answer is 42.\nDone"_s);
    EXPECT_EQ(answer.thinkingContent, u"Let me think about it a little"_s);
    // Measured on the main thread, where a busy machine may run both pieces in one turn.
    ASSERT_TRUE(answer.thinkingDuration);
    EXPECT_GE(*answer.thinkingDuration, 0.0);
    EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, answer.content}));
}

TEST_F(ConversationServers, OpenAICompatibleStreamEndsInOneStoredMessage)
{
    auto server = f.serve({{"POST /v1/chat/completions",
                            {{{"lines", {sse("Hello"), sse(" there."), sse(" Bye"), "data: [DONE]"}}}}}});
    // The provider is set before start(), which makes the client and waits for its availability
    // check.
    f.settings.setProvider(AIProvider::OpenAI);
    f.settings.setCustomBaseURL(baseOf(*server));
    f.settings.setApiKey(u"sk-test"_s);
    start(*server);
    send(u"question"_s);
    EXPECT_EQ(model->messages().last().content, u"Hello there. Bye"_s);
    EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, u"Hello there. Bye"_s}));
}

TEST_F(ConversationServers, AStalledServerRunsIntoTheLimitAndACutOneIsAnInterruption)
{
    auto stalled = f.serve({{"POST /api/chat", {{{"lines", {answerLine("Slow start\n")}}, {"ending", "stall"}}}}});
    // The server sends one line and then goes silent without closing, so the 300 ms limit is what
    // ends the request.
    start(*stalled, ChatViewModel::Timings{.streamingLimit = 300ms});
    send(u"question"_s);
    // The text that arrived is kept, and the note follows after two line breaks. With the break
    // that ends "Slow start" that makes three.
    EXPECT_EQ(model->messages().last().content, u"Slow start\n\n\n\u26A0\uFE0F Response was cut off due to timeout."_s);
    EXPECT_EQ(storedTexts().size(), 2);

    auto cut = f.serve({{"POST /api/chat", {{{"lines", {answerLine("Half an answer\n"), answerLine("and more")}},
                                             {"ending", "cut"}}}}});
    // The model and its service are kept, so the second send also shows that a changed address is
    // used without another start().
    f.settings.setCustomBaseURL(baseOf(*cut));
    send(u"again"_s);
    const QString content = model->messages().last().content;
    // Compared by its beginning because the error text after it is left open. The note follows
    // directly after the first line, so "and more" must not appear ahead of it.
    EXPECT_TRUE(content.startsWith(u"Half an answer\n\n\n\u26A0\uFE0F Error: "_s)) << content.toStdString();
    const QStringList stored = storedTexts();
    // Two rows from the first send and two from this one. The size is asserted before last() is
    // called on the list.
    ASSERT_EQ(stored.size(), 4);
    EXPECT_EQ(stored.last(), content);
}

TEST_F(ConversationServers, StopDuringAStalledStreamEndsTheTransfer)
{
    auto server = f.serve({{"POST /api/chat", {{{"lines", {answerLine("Hello")}}, {"ending", "stall"}}}}});
    start(*server);
    model->setInputText(u"question"_s);
    // The task is kept instead of awaited, so that the test can step in while the answer is still
    // streaming.
    auto sending = model->sendMessage();
    ASSERT_TRUE(runEventsUntil([&] { return !server->requests().empty() || model->messages().size() == 2; }));
    // The wait above does not look at the answer's text. These 300 ms of event handling give
    // "Hello" time to arrive before the stop.
    QDeadlineTimer settle(300);
    while (!settle.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    model->stopGeneration();
    awaitTask(std::move(sending));
    EXPECT_EQ(model->messages().last().content, u"Hello\n\n\u23F9 *Generation stopped*"_s);
    // The availability probe and the chat request; the client closed the latter.
    const std::vector<json> requests = loggedRequests(*server, 2);
    // Looks the chat request up by its path, so the position of the availability probe in the log
    // does not matter.
    const auto chat = std::find_if(requests.begin(), requests.end(),
                                   [](const json &request) { return request.value("path", "") == "/api/chat"; });
    ASSERT_NE(chat, requests.end());
    // The default of false makes a missing entry fail the test as well: the stop has to close the
    // connection and not merely ignore what the server sends.
    EXPECT_EQ(chat->value("client_closed", false), true);
    EXPECT_EQ(storedTexts(), (QStringList{u"question"_s, u"Hello\n\n\u23F9 *Generation stopped*"_s}));
}

} // namespace
