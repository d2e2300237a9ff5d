// The chat window in the real program on the throw-away desktop, read through the UI reader.
#include "Application/ProgramFixture.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

ChatMessage message(const QString &id, const QString &threadId, ChatMessage::MessageRole role, const QString &content,
                    const char *createdAt)
{
    return ChatMessage(id, threadId, role, content, std::nullopt, std::nullopt, std::nullopt, false, at(createdAt),
                       std::nullopt, std::nullopt);
}

class ChatWindowDesktop : public ProgramFixture {
protected:
    // Two threads; the newer one holds a question and its answer.
    void seedConversation()
    {
        seed({.threads = {{.id = u"t-new"_s, .title = u"Retry policy"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = at("2025-03-01T09:00:00.000Z"), .updatedAt = at("2025-03-01T13:00:00.000Z")},
                          {.id = u"t-old"_s, .title = u"Release checklist"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = at("2025-02-01T09:00:00.000Z"), .updatedAt = at("2025-02-01T10:00:00.000Z")}},
              .messages = {message(u"m1"_s, u"t-new"_s, ChatMessage::MessageRole::user, u"Where is the retry policy?"_s,
                                   "2025-03-01T12:58:00.000Z"),
                           message(u"m2"_s, u"t-new"_s, ChatMessage::MessageRole::assistant,
                                   u"In src/upload/RetryPolicy.ts."_s, "2025-03-01T12:59:00.000Z")}});
    }

    [[nodiscard]] QStringList storedContents(const QString &threadId) const
    {
        QStringList contents;
        for (const ChatMessage &stored : storedMessages(threadId))
            contents.append(stored.content);
        return contents;
    }
};

TEST_F(ChatWindowDesktop, TheSeededConversationShowsAndReturnSendsTheTypedQuestion)
{
    QDir().mkpath(folder() + u"/.vexdig.db"_s);
    seedConversation();
    start();
    bool shown = false;
    const QList<UiObject> reading = ui().waitUntil(
        [](const QList<UiObject> &objects) {
            return std::any_of(objects.begin(), objects.end(),
                               [](const UiObject &object) { return object.name == u"In src/upload/RetryPolicy.ts."; });
        },
        &shown);
    ASSERT_TRUE(shown);
    const auto field = std::find_if(reading.begin(), reading.end(), [](const UiObject &object) { return object.role == u"text"; });
    ASSERT_NE(field, reading.end());
    ASSERT_TRUE(ui().click(*field));
    QProcess typing;
    typing.start(u"xdotool"_s, {u"type"_s, u"--delay"_s, u"20"_s, u"And the time-outs?"_s});
    ASSERT_TRUE(typing.waitForFinished(30000));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedContents(u"t-new"_s).size() == 4; }, 30000));
    const QStringList contents = storedContents(u"t-new"_s);
    ASSERT_GE(contents.size(), 3);
    EXPECT_EQ(contents[2], u"And the time-outs?");
}

} // namespace
