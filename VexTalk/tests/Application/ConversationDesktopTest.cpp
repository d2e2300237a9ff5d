// A conversation in the real program on the throw-away desktop: the question typed into the
// field, the answer streamed by the fake Ollama server line by line, read back through the UI
// reader, the chat store and the server's request log.
#include "Application/ProgramFixture.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"

#include <QDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kQuestion = u"Where is the parser?"_s;
// The answer's tokens, one per streamed line, each long enough to reach the window at once.
const QStringList kAnswerTokens{u"The parser lives in "_s, u"src/parse/Parser.cpp, "_s, u"which reads the tokens "_s,
                                u"that the lexer in "_s,    u"src/parse/Lexer.cpp "_s,   u"hands it and builds "_s,
                                u"the syntax tree "_s,      u"one statement at a time."_s};


// The file whose creation lets the streamed answer go on after its first two tokens.
const QString kReleaseFile = u"release-stream"_s;

// The chat route streaming `tokens` half a second apart, then the closing line, or, with
// `stalls`, nothing more on an open connection. Without `stalls` the stream waits after two
// tokens until the test creates kReleaseFile beside the scenario (the program's home).
nlohmann::json streamingScenario(const QStringList &tokens, bool stalls)
{
    nlohmann::json lines = nlohmann::json::array();
    for (const QString &token : tokens)
        lines.push_back(ollamaChatLine(token, false));
    if (!stalls)
        lines.push_back(ollamaChatLine(QString(), true));
    nlohmann::json response{{"headers", {{"Content-Type", "application/x-ndjson"}}},
                            {"lines", lines},
                            {"line_delay", 0.5},
                            {"ending", stalls ? "stall" : "normal"}};
    if (!stalls)
        response["hold"] = {{"after", 2}, {"until_file", kReleaseFile.toStdString()}};
    return {{"routes", {{"POST /api/chat", nlohmann::json::array({response})}}}};
}

bool hasName(const QList<UiObject> &reading, const QString &name)
{
    return std::any_of(reading.begin(), reading.end(), [&](const UiObject &object) { return object.name == name; });
}

// The first label whose name starts with `prefix`.
std::optional<UiObject> labelStartingWith(const QList<UiObject> &reading, const QString &prefix)
{
    for (const UiObject &object : reading) {
        if (object.role == u"label" && object.name.startsWith(prefix))
            return object;
    }
    return std::nullopt;
}

class ConversationDesktop : public ProgramFixture {
protected:
    ConversationDesktop() { seedStreamingConversation(); }

    // Ctrl+L, the question typed, Return.
    void ask()
    {
        ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
        ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
        ASSERT_TRUE(typeText(kQuestion));
        ASSERT_TRUE(showsFieldText(kQuestion)) << "the field does not hold the question";
        ASSERT_TRUE(pressKeys(u"Return"_s));
    }

    // The chat requests of the server's log.
    [[nodiscard]] std::vector<nlohmann::json> chatRequests() const
    {
        std::vector<nlohmann::json> chats;
        for (const nlohmann::json &request : server().requests()) {
            if (request.value("path", "") == "/api/chat")
                chats.push_back(request);
        }
        return chats;
    }
};

TEST_F(ConversationDesktop, AStreamedAnswerGrowsAboveTheIndicatorAndIsStoredWithTheQuestion)
{
    start(streamingScenario(kAnswerTokens, false));
    ask();
    const QString answer = kAnswerTokens.join(QString());

    // While the stream runs: part of the answer, the indicator below it.
    bool streaming = false;
    ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            const std::optional<UiObject> partial = labelStartingWith(reading, kAnswerTokens[0]);
            const std::optional<UiObject> typing = UiTree::find(reading, u"label"_s, u"Assistant is typing"_s);
            streaming = partial && partial->name != answer && typing && typing->rect.top() >= partial->rect.bottom();
            return streaming;
        },
        &streaming);
    EXPECT_TRUE(streaming) << "no reading showed a partial answer above \"Assistant is typing\"";
    ASSERT_TRUE(QFile(path(kReleaseFile)).open(QIODevice::WriteOnly));

    // Once it has ended: the whole answer, no indicator.
    bool ended = false;
    ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            return UiTree::find(reading, u"label"_s, answer) && !hasName(reading, u"Assistant is typing"_s);
        },
        &ended);
    EXPECT_TRUE(ended) << "the whole answer without the indicator did not show";

    // The store holds both under the thread the window shows.
    QList<ChatMessage> stored;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (stored = storedMessages(u"t-1"_s)).size() == 2; }, 30000)) << stored.size();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].role, ChatMessage::MessageRole::user);
    EXPECT_EQ(stored[0].content, kQuestion);
    EXPECT_EQ(stored[1].role, ChatMessage::MessageRole::assistant);
    EXPECT_EQ(stored[1].content, answer);

    // One chat request, the question last.
    const std::vector<nlohmann::json> chats = chatRequests();
    ASSERT_EQ(chats.size(), 1u);
    const nlohmann::json &messages = chats[0]["json"]["messages"];
    ASSERT_TRUE(messages.is_array() && !messages.empty());
    EXPECT_EQ(messages.back().value("role", ""), "user");
    // The question inside the chat prompt.
    const QString asked = QString::fromStdString(messages.back().value("content", ""));
    EXPECT_TRUE(asked.contains(u"Question: "_s + kQuestion)) << asked.toStdString();

    // Up in the emptied field brings the question back.
    ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
    ASSERT_TRUE(pressKeys(u"Up"_s));
    EXPECT_TRUE(showsFieldText(kQuestion)) << "Up did not bring the question back";
}

TEST_F(ConversationDesktop, StopEndsAStalledAnswerAndClosesItsTransfer)
{
    start(streamingScenario(kAnswerTokens.mid(0, 2), true));
    ask();
    const QString partial = kAnswerTokens.mid(0, 2).join(QString());
    bool arrived = false;
    ui().waitUntil([&](const QList<UiObject> &reading) { return bool(labelStartingWith(reading, partial)); }, &arrived);
    ASSERT_TRUE(arrived) << "the first two lines did not show";
    const std::optional<UiObject> stop = ui().waitFor(u"push button"_s, u"Stop generation"_s);
    ASSERT_TRUE(stop);
    ASSERT_TRUE(ui().click(*stop));

    bool stopped = false;
    ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            // The partial answer, and below it the stop marker, a paragraph of its own drawn
            // from its Markdown.
            const std::optional<UiObject> answer = labelStartingWith(reading, partial);
            const std::optional<UiObject> marker = UiTree::find(reading, u"label"_s, u"\u23F9 Generation stopped"_s);
            return answer && marker && marker->rect.top() >= answer->rect.bottom()
                   && UiTree::find(reading, u"push button"_s, u"Send message"_s)
                   && !UiTree::find(reading, u"push button"_s, u"Stop generation"_s);
        },
        &stopped);
    EXPECT_TRUE(stopped) << "the stopped answer and the send button did not show";

    QList<ChatMessage> stored;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (stored = storedMessages(u"t-1"_s)).size() == 2; }, 30000)) << stored.size();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_TRUE(stored[1].content.startsWith(partial)) << stored[1].content.toStdString();
    EXPECT_TRUE(stored[1].content.endsWith(u"\u23F9 *Generation stopped*"_s)) << stored[1].content.toStdString();

    // The server logs the request once its client has gone.
    std::vector<nlohmann::json> chats;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(chats = chatRequests()).empty(); }, 30000));
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_TRUE(chats[0].value("client_closed", false));
}

} // namespace
