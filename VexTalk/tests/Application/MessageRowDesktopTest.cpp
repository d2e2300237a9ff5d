// Message rows in the real program on the throw-away desktop: an answer whose reasoning streams
// first, the question edited in place and answered again, and an answer copied to the X
// clipboard, through the UI reader, xdotool, the chat store and the fake server's request log.
#include "Application/ProgramFixture.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"

#include <QDir>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kQuestion = u"Where is the parser?"_s;
const QString kEditedQuestion = u"Where is the lexer?"_s;
// Streamed for 8 s, so that the reader sees it on a loaded machine.
const QStringList kReasoning{u"The user asks "_s,     u"where the parser is; "_s, u"the index shows "_s,
                             u"src/parse/Parser.cpp "_s, u"and its tests "_s,     u"in tests/parse/, "_s,
                             u"and the lexer "_s,       u"that feeds it "_s,       u"tokens one "_s,
                             u"at a time, "_s,          u"so the answer "_s,       u"names the parser."_s};
const QStringList kFirstAnswer{u"The parser lives in "_s, u"src/parse/Parser.cpp."_s};
const QStringList kSecondAnswer{u"The lexer lives in "_s, u"src/parse/Lexer.cpp."_s};

// One streamed reply: the reasoning a line at a time, then the answer, then the closing line.
nlohmann::json streamedReply(const QStringList &reasoning, const QStringList &answer)
{
    nlohmann::json lines = nlohmann::json::array();
    for (const QString &piece : reasoning)
        lines.push_back(ollamaChatLine(QString(), false, piece));
    for (const QString &piece : answer)
        lines.push_back(ollamaChatLine(piece, false));
    lines.push_back(ollamaChatLine(QString(), true));
    return {{"headers", {{"Content-Type", "application/x-ndjson"}}}, {"lines", lines}, {"line_delay", 0.7}};
}

bool runs(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Moves the pointer to the centre of `object`.
bool pointAt(const UiObject &object)
{
    return UiTree::movePointer(object.rect.center());
}

std::optional<UiObject> withName(const QList<UiObject> &reading, const QString &name)
{
    for (const UiObject &object : reading) {
        if (object.name == name)
            return object;
    }
    return std::nullopt;
}

std::optional<UiObject> nameMatching(const QList<UiObject> &reading, const QRegularExpression &pattern)
{
    for (const UiObject &object : reading) {
        if (pattern.match(object.name).hasMatch())
            return object;
    }
    return std::nullopt;
}

class MessageRowDesktop : public ProgramFixture {
protected:
    MessageRowDesktop() { seedStreamingConversation(); }

    [[nodiscard]] std::vector<nlohmann::json> chatRequests() const
    {
        std::vector<nlohmann::json> chats;
        for (const nlohmann::json &request : server().requests()) {
            if (request.value("path", "") == "/api/chat")
                chats.push_back(request);
        }
        return chats;
    }

    // Points at the bubble showing `text` (the rightmost text of that name: the sidebar may
    // show the question as the conversation's title) until its action bar offers `button`,
    // then clicks it.
    [[nodiscard]] bool clickAction(const QString &text, const QString &button) const
    {
        std::optional<UiObject> found;
        ui().waitUntil([&](const QList<UiObject> &reading) {
            std::optional<UiObject> bubble;
            for (const UiObject &object : reading) {
                if (object.role == u"label" && object.name == text && (!bubble || object.rect.left() > bubble->rect.left()))
                    bubble = object;
            }
            if (bubble && !UiTree::find(reading, u"push button"_s, button))
                pointAt(*bubble);
            found = UiTree::find(reading, u"push button"_s, button);
            return found.has_value();
        });
        return found && ui().click(*found);
    }
};

TEST_F(MessageRowDesktop, ReasoningStreamsThenTheQuestionIsEditedAndTheNewAnswerCopied)
{
    start({{"routes",
            {{"POST /api/chat", nlohmann::json::array({streamedReply(kReasoning, kFirstAnswer),
                                                       streamedReply({}, kSecondAnswer)})}}}});
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
    ASSERT_TRUE(pressKeys(u"ctrl+l"_s));
    ASSERT_TRUE(typeText(kQuestion));
    ASSERT_TRUE(pressKeys(u"Return"_s));

    // While the reasoning streams: the live section.
    bool thinking = false;
    ui().waitUntil([&](const QList<UiObject> &reading) { return thinking = bool(withName(reading, u"Thinking..."_s)); },
                   &thinking);
    EXPECT_TRUE(thinking) << "no reading showed \"Thinking...\"";

    // Once the answer is in: the completed header with its duration and word count.
    const QString firstAnswer = kFirstAnswer.join(QString());
    const QString words = u"%1 words"_s.arg(kReasoning.join(QString()).split(u' ', Qt::SkipEmptyParts).size());
    bool completed = false;
    const QRegularExpression duration(u"^Thought for [0-9.]+(ms|s)$"_s);
    ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            return completed = withName(reading, firstAnswer) && nameMatching(reading, duration)
                               && withName(reading, words) && !withName(reading, u"Thinking..."_s);
        },
        &completed);
    EXPECT_TRUE(completed) << "the answer did not show under \"Thought for\" with a duration and \"" << words.toStdString()
                           << "\"";

    // Edit the question in place and save it.
    ASSERT_TRUE(clickAction(kQuestion, u"Edit message"_s)) << "no \"Edit message\" over the question";
    const std::optional<UiObject> editor = ui().waitFor(u"text"_s, u"Message text"_s);
    ASSERT_TRUE(editor);
    ASSERT_TRUE(ui().click(*editor));
    ASSERT_TRUE(pressKeys(u"ctrl+a"_s));
    ASSERT_TRUE(typeText(kEditedQuestion));
    bool typed = false;
    ui().waitUntil([&](const QList<UiObject> &reading) { return typed = bool(UiTree::find(reading, u"text"_s, u"Message text"_s, kEditedQuestion)); },
                   &typed);
    ASSERT_TRUE(typed) << "the editor does not hold the new question";
    const std::optional<UiObject> save = ui().waitFor(u"push button"_s, u"Save & Regenerate"_s);
    ASSERT_TRUE(save);
    ASSERT_TRUE(ui().click(*save));

    // A second chat request ends with the new question; the store holds the new exchange only.
    const QString secondAnswer = kSecondAnswer.join(QString());
    ASSERT_TRUE(ui().waitFor(u"label"_s, secondAnswer)) << "the new answer did not show";
    std::vector<nlohmann::json> chats;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (chats = chatRequests()).size() == 2; }, 30000)) << chats.size();
    ASSERT_EQ(chats.size(), 2u);
    const nlohmann::json &messages = chats[1]["json"]["messages"];
    ASSERT_TRUE(messages.is_array() && !messages.empty());
    EXPECT_EQ(messages.back().value("role", ""), "user");
    const QString asked = QString::fromStdString(messages.back().value("content", ""));
    EXPECT_TRUE(asked.contains(u"Question: "_s + kEditedQuestion)) << asked.toStdString();
    QList<ChatMessage> stored;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            stored = storedMessages(u"t-1"_s);
            return stored.size() == 2 && stored[1].content == secondAnswer;
        },
        30000));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].content, kEditedQuestion);
    EXPECT_EQ(stored[1].content, secondAnswer);

    // Copy the new answer: exactly its text on the X clipboard.
    ASSERT_TRUE(clickAction(secondAnswer, u"Copy message"_s)) << "no \"Copy message\" over the new answer";
    QByteArray clipboard;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return runs(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s}, &clipboard) && clipboard == secondAnswer.toUtf8(); },
        30000))
        << clipboard.toStdString();
}

} // namespace
