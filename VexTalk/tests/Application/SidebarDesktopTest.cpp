// The conversation sidebar in the real program on the throw-away desktop, read through the UI
// reader: rename by double click, delete through the context menu and its confirmation, a new
// chat, and selecting another conversation.
#include "Application/ProgramFixture.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"

#include <QTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

ChatMessage message(const QString &id, const QString &threadId, ChatMessage::MessageRole role, const QString &content,
                    const QDateTime &createdAt)
{
    return ChatMessage(id, threadId, role, content, std::nullopt, std::nullopt, std::nullopt, false, createdAt,
                       std::nullopt, std::nullopt);
}

class SidebarDesktop : public ProgramFixture {
protected:
    // Three conversations of the last hours with messages; "Release checklist" is pinned, so it
    // comes first and is selected at the start.
    void seedThreads()
    {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const auto thread = [&](const QString &id, const QString &title, int minutesAgo, bool pinned) {
            return ChatThread{.id = id, .title = title, .folderPath = folder(), .isPinned = pinned,
                              .createdAt = now.addSecs(-60 * minutesAgo), .updatedAt = now.addSecs(-60 * minutesAgo)};
        };
        seed({.threads = {thread(u"t-budget"_s, u"Budget review"_s, 30, false),
                          thread(u"t-release"_s, u"Release checklist"_s, 90, true),
                          thread(u"t-retry"_s, u"Upload retry policy"_s, 60, false)},
              .messages = {message(u"m1"_s, u"t-budget"_s, ChatMessage::MessageRole::user, u"Sum up the Q1 budget"_s, now.addSecs(-1900)),
                           message(u"m2"_s, u"t-release"_s, ChatMessage::MessageRole::user, u"What is left?"_s, now.addSecs(-5500)),
                           message(u"m3"_s, u"t-retry"_s, ChatMessage::MessageRole::user, u"Where is the retry policy?"_s, now.addSecs(-3700)),
                           message(u"m4"_s, u"t-retry"_s, ChatMessage::MessageRole::assistant, u"In RetryPolicy.ts."_s, now.addSecs(-3600))}});
    }

    [[nodiscard]] QString sqlite(const QString &query) const
    {
        QProcess program;
        program.start(u"sqlite3"_s, {path(u".local/share/com.morlenco.vextalk/chat_history.db"_s), query});
        if (!program.waitForFinished(30000))
            return u"<sqlite3 did not finish>"_s;
        return QString::fromUtf8(program.readAllStandardOutput()).trimmed();
    }
    // Waits until `query` prints `expected`; whether it did.
    bool waitForQuery(const QString &query, const QString &expected) const
    {
        return QTest::qWaitFor([&] { return sqlite(query) == expected; }, 30000);
    }

    // The first object named `name` (of `role`, when given), waiting for it.
    [[nodiscard]] std::optional<UiObject> waitNamed(const QString &name, const QString &role = QString()) const
    {
        std::optional<UiObject> found;
        ui().waitUntil([&](const QList<UiObject> &reading) {
            const auto it = std::find_if(reading.begin(), reading.end(), [&](const UiObject &object) {
                return object.name == name && (role.isEmpty() || object.role == role) && !object.rect.isEmpty();
            });
            found = it == reading.end() ? std::nullopt : std::optional(*it);
            return found.has_value();
        });
        return found;
    }
    // Waits until nothing on screen is named `name`.
    bool waitGone(const QString &name) const
    {
        bool gone = false;
        ui().waitUntil(
            [&](const QList<UiObject> &reading) {
                return std::none_of(reading.begin(), reading.end(), [&](const UiObject &object) { return object.name == name; });
            },
            &gone);
        return gone;
    }
};

TEST_F(SidebarDesktop, RowsRenameDeleteCreateAndSelectThroughTheSidebar)
{
    seedThreads();
    captureLog(u"info"_s);
    start();
    const std::optional<UiObject> budget = waitNamed(u"Budget review"_s, u"label"_s);
    ASSERT_TRUE(budget) << "the rows did not show";
    EXPECT_TRUE(waitNamed(u"Upload retry policy"_s, u"label"_s));
    EXPECT_TRUE(waitNamed(u"PINNED"_s, u"label"_s));
    EXPECT_TRUE(waitNamed(u"Sum up the Q1 budget"_s, u"label"_s));

    // Rename by double click: the field holds the stored title, selected, so typing replaces it.
    ASSERT_TRUE(ui().doubleClick(*budget));
    ASSERT_TRUE(waitNamed(u"Title"_s, u"text"_s)) << "no rename field";
    ASSERT_TRUE(typeText(u"Budget 2025"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    EXPECT_TRUE(waitForQuery(u"select title from chat_threads where id='t-budget'"_s, u"Budget 2025"_s))
        << sqlite(u"select title from chat_threads where id='t-budget'"_s).toStdString();
    EXPECT_TRUE(waitNamed(u"Budget 2025"_s, u"label"_s));

    // Delete through the context menu of a row and the confirmation.
    const std::optional<UiObject> release = waitNamed(u"Release checklist"_s, u"label"_s);
    ASSERT_TRUE(release);
    ASSERT_TRUE(ui().rightClick(*release));
    const std::optional<UiObject> deleteItem = waitNamed(u"Delete"_s);
    ASSERT_TRUE(deleteItem) << "no context menu";
    ASSERT_TRUE(ui().click(*deleteItem));
    ASSERT_TRUE(waitNamed(u"Delete Chat?"_s, u"label"_s)) << "no confirmation";
    const std::optional<UiObject> confirm = waitNamed(u"Delete"_s, u"push button"_s);
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(ui().click(*confirm));
    EXPECT_TRUE(waitForQuery(u"select count(*) from chat_threads where id='t-release'"_s, u"0"_s));
    EXPECT_EQ(sqlite(u"select count(*) from chat_messages where thread_id='t-release'"_s), u"0");
    EXPECT_TRUE(waitGone(u"Release checklist"_s));

    // A new chat is stored and listed under "TODAY".
    const std::optional<UiObject> newChat = waitNamed(u"New Chat"_s, u"push button"_s);
    ASSERT_TRUE(newChat);
    ASSERT_TRUE(ui().click(*newChat));
    ASSERT_TRUE(waitForQuery(u"select count(*) from chat_threads"_s, u"3"_s));
    const QString created = sqlite(u"select title from chat_threads where id not in ('t-budget', 't-retry')"_s);
    const std::optional<UiObject> createdRow = waitNamed(created, u"label"_s);
    const std::optional<UiObject> today = waitNamed(u"TODAY"_s, u"label"_s);
    ASSERT_TRUE(createdRow) << created.toStdString();
    ASSERT_TRUE(today);
    EXPECT_GT(createdRow->rect.top(), today->rect.top());

    // A click on another row selects it and loads its messages.
    const std::optional<UiObject> retry = waitNamed(u"Upload retry policy"_s, u"label"_s);
    ASSERT_TRUE(retry);
    ASSERT_TRUE(ui().click(*retry));
    EXPECT_TRUE(QTest::qWaitFor([&] { return programLog().contains(u"Loaded 2 messages for thread t-retry"_s); }, 30000))
        << programLog().right(2000).toStdString();
    EXPECT_TRUE(waitNamed(u"In RetryPolicy.ts."_s));
}

} // namespace
