// The chat window in the real program on the throw-away desktop, read through the UI reader.
#include "Application/ProgramFixture.h"

#include "Models/ChatMessage.h"
#include "Models/ChatThread.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The Z at the end of the literals makes these UTC times; text that does not parse gives an
// invalid QDateTime.
QDateTime at(const char *iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// Builds a message with just the fields these tests look at; the optional ones stay empty, so no
// search results are attached.
ChatMessage message(const QString &id, const QString &threadId, ChatMessage::MessageRole role, const QString &content,
                    const char *createdAt)
{
    return ChatMessage(id, threadId, role, content, std::nullopt, std::nullopt, std::nullopt, false, at(createdAt),
                       std::nullopt, std::nullopt);
}

// Checks what the user sees through the UI reader and what was kept through the store. Since the
// program works on its own time, a key press or click is followed by a wait on one of the two, not
// by an immediate comparison.
class ChatWindowDesktop : public ProgramFixture {
protected:
    // Two threads; the newer one holds a question and its answer.
    void seedConversation()
    {
        // t-new was updated later than t-old and is the one whose answer the first test expects on
        // screen after the start, without choosing a thread.
        seed({.threads = {{.id = u"t-new"_s, .title = u"Retry policy"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = at("2025-03-01T09:00:00.000Z"), .updatedAt = at("2025-03-01T13:00:00.000Z")},
                          {.id = u"t-old"_s, .title = u"Release checklist"_s, .folderPath = folder(), .isPinned = false,
                           .createdAt = at("2025-02-01T09:00:00.000Z"), .updatedAt = at("2025-02-01T10:00:00.000Z")}},
              .messages = {message(u"m1"_s, u"t-new"_s, ChatMessage::MessageRole::user, u"Where is the retry policy?"_s,
                                   "2025-03-01T12:58:00.000Z"),
                           message(u"m2"_s, u"t-new"_s, ChatMessage::MessageRole::assistant,
                                   u"In src/upload/RetryPolicy.ts."_s, "2025-03-01T12:59:00.000Z")}});
    }

    // Keeps the order in which the store returns the messages, so a test can address a message by
    // its position. Each call reads the store again, which makes it fit for polling.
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
    // Created before the start, so the program finds an index for the folder when it comes up.
    QDir().mkpath(folder() + u"/.vexdig.db"_s);
    seedConversation();
    start();
    bool shown = false;
    // The wait also hands back the reading, and the input field is looked up in that one.
    const QList<UiObject> reading = ui().waitUntil(
        [](const QList<UiObject> &objects) {
            return std::any_of(objects.begin(), objects.end(),
                               [](const UiObject &object) { return object.name == u"In src/upload/RetryPolicy.ts."; });
        },
        &shown);
    ASSERT_TRUE(shown);
    // The message field is found by elimination: the first text object that is not the search
    // field. Another text field placed before it, or a new caption on the search field, would
    // change what is clicked.
    const auto field = std::find_if(reading.begin(), reading.end(), [](const UiObject &object) { return object.role == u"text" && object.name != u"Search chats..."; });
    ASSERT_NE(field, reading.end());
    ASSERT_TRUE(ui().click(*field));
    ASSERT_TRUE(typeText(u"And the time-outs?"_s));
    ASSERT_TRUE(pressKeys(u"Return"_s));
    // Four is the two seeded messages plus the question and its reply.
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedContents(u"t-new"_s).size() == 4; }, 30000));
    const QStringList contents = storedContents(u"t-new"_s);
    // The expectation above does not stop the test, so this guards the access to contents[2].
    // Positions 0 and 1 are the seeded messages, which makes 2 the question just sent.
    ASSERT_GE(contents.size(), 3);
    EXPECT_EQ(contents[2], u"And the time-outs?");
}

// The first object of `role` named `name` in `reading`.
std::optional<UiObject> named(const QList<UiObject> &reading, const QString &role, const QString &name)
{
    return UiTree::find(reading, role, name);
}

// Goes through the steps in one run of the program, so each starts from the state the last one
// left: the index made first stays, and the layout is measured after the return to chat.
TEST_F(ChatWindowDesktop, TheHeaderFollowsTheFolderAndTheKeysReachTheStoreAndTheLayout)
{
    {
        // The scope closes the file and so flushes it before the start. The folder then has
        // content but no index.
        QFile notes(folder() + u"/notes.md"_s);
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("# Upload retries\n\nThe retry policy lives in src/upload/RetryPolicy.ts.\n");
    }
    seedConversation();
    start();
    // The last part of the folder's path, which the header shows as a label; its position later
    // tells whether the sidebar is there.
    const QString folderName = QDir(folder()).dirName();
    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Not indexed"_s));
    // A single reading without a wait: it follows the "Not indexed" label, so the header is
    // already up and the button's absence means something.
    EXPECT_FALSE(named(ui().objects(), u"push button"_s, u"Re-index folder"_s));

    // An index appears while the program runs.
    ASSERT_TRUE(QDir().mkpath(folder() + u"/.vexdig.db"_s));
    // The label has to change without a restart or a key press.
    EXPECT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));
    EXPECT_TRUE(ui().waitFor(u"push button"_s, u"Re-index folder"_s));

    // Ctrl+N twice: two more threads in the store.
    const qsizetype threadsBefore = storedThreads().size();
    ASSERT_TRUE(pressKeys(u"ctrl+n"_s));
    ASSERT_TRUE(pressKeys(u"ctrl+n"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedThreads().size() == threadsBefore + 2; }, 30000))
        << storedThreads().size() - threadsBefore;

    // Ctrl+2 chooses search, the header's "Chat" button chat again, each stored.
    ASSERT_TRUE(pressKeys(u"ctrl+2"_s));
    // Waits for the stored value, so the mode has to be saved as well as switched. The button is
    // clicked after that, so the return to "Chat" is a real change.
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedDefault(u"searchMode"_s) == DefaultsValue(u"Search"_s); }, 30000));
    const std::optional<UiObject> chat = ui().waitFor(u"push button"_s, u"Chat"_s);
    ASSERT_TRUE(chat);
    ASSERT_TRUE(ui().click(*chat));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedDefault(u"searchMode"_s) == DefaultsValue(u"Chat"_s); }, 30000));

    // Ctrl+\ hides the sidebar: the folder block moves to the window's leading edge.
    const QList<UiObject> before = ui().objects();
    const std::optional<UiObject> frame = named(before, u"frame"_s, u"VexTalk"_s);
    const std::optional<UiObject> label = named(before, u"label"_s, folderName);
    ASSERT_TRUE(frame);
    ASSERT_TRUE(label);
    EXPECT_GE(label->rect.x() - frame->rect.x(), 200);  // beside the sidebar
    ASSERT_TRUE(pressKeys(u"ctrl+backslash"_s));
    bool moved = false;
    // The label's new place and the "Show Sidebar" button must appear in the same reading. `now`
    // is tested first because the label may be absent while the layout changes. The frame's
    // earlier position is reused, which holds as long as the window itself stays put.
    const QList<UiObject> after = ui().waitUntil(
        [&](const QList<UiObject> &reading) {
            const std::optional<UiObject> now = named(reading, u"label"_s, folderName);
            return now && now->rect.x() - frame->rect.x() < 120 && named(reading, u"push button"_s, u"Show Sidebar"_s);
        },
        &moved);
    EXPECT_TRUE(moved);
    const std::optional<UiObject> now = named(after, u"label"_s, folderName);
    ASSERT_TRUE(now);
    // Compares with the old position as well as the edge. With the frame at 100 and the label at
    // 360, the offset of 260 passes the first check; afterwards the label must be left of 220 for
    // the wait and left of 210 here.
    EXPECT_LT(now->rect.x(), label->rect.x() - 150);
    EXPECT_TRUE(named(after, u"push button"_s, u"Show Sidebar"_s));
}

} // namespace
