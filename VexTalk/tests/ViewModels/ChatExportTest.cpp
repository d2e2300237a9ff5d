// The conversation leaving the app: the transcript, the export panel that saves it, the
// document type it is saved as, and the export service's save and copy of the thread.
#include "ViewModels/ViewModelFixture.h"

#include "AwaitTask.h"
#include "IcuDefaults.h"
#include "Platform/Logger.h"
#include "ViewModels/MarkdownDocument.h"
#include "TestData.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A file that cannot be opened reads as "<unreadable>", not as empty. Tests that expect an empty
// file would otherwise also pass when the file is missing.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Returns void because ASSERT_TRUE needs that. A failure leaves this helper but not the calling
// test, which goes on and fails at its later comparisons.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class ChatExport : public ViewModelFixture {
protected:
    LogCapture logs;
    // Built from `dir`, a member of the base class, which is constructed before this one.
    QString output = QString::fromStdString(dir.mkdir("out").string());

    // A stored thread with `messages` of (role, content, time, results), shown in `model`.
    ChatThread seedThread(ChatViewModel &model, const QString &title,
                          const QList<std::tuple<ChatMessage::MessageRole, QString, const char *,
                                                 std::optional<QList<SearchResult>>>> &messages)
    {
        // The messages go straight into the database and the model reads them from there, so no
        // agent or AI answer is involved.
        const ChatThread thread = database->createThread(title, u"/work/atlas"_s);
        for (const auto &[role, content, time, results] : messages) {
            ChatMessage message = makeMessage(thread.id, role, content, at(time));
            message.searchResults = results;
            // An empty list of results still counts as present, so the cards are on with nothing
            // to show; `std::nullopt` turns them off.
            message.showResultCards = results.has_value();
            database->saveMessage(message);
        }
        // The list is loaded before the selection, so that the new thread is among the model's
        // threads when it is selected.
        model.loadThreads();
        model.selectThread(thread.id);
        // This is the record as it was created; a later rename through the model does not show in
        // it.
        return thread;
    }

    // Opens the export panel, answers its dialog with `answer` and waits until it has ended.
    void runPanel(ChatViewModel &model, const QStringList &answer, const std::function<void()> &whileOpen = {})
    {
        // The call has to run as far as the open dialog before it returns, since the next line
        // looks for it at once. The task is kept so that its end can be awaited.
        auto panel = model.runExportPanel();
        ASSERT_EQ(fileDialogs.open(), 1);
        // Runs between the opening of the dialog and its answer, the one moment when a test can
        // change the conversation under an open panel.
        if (whileOpen)
            whileOpen();
        fileDialogs.answer(answer);
        // The caller looks at the disk right after this helper, so the panel must have finished
        // writing or failing by then.
        awaitTask(std::move(panel));
    }
};

using Role = ChatMessage::MessageRole;

class Transcript : public ChatExport {
protected:
    // Wednesday 12 March 2025, 3:07 PM in New York.
    ManualClock clock{at("2025-03-12T15:07:00-04:00")};
    // Fixes language and zone, so that the transcript can be compared byte for byte with a stored
    // file. The offset of -04:00 in the times is New York's on these dates.
    ScopedIcuDefaults newYork{"en_US", "America/New_York"};

    void seedConversation(ChatViewModel &model)
    {
        // The hits differ in what a transcript has to render: one without a line number, two with
        // stacked extensions, and scores of 0.876, 0.5 and 1.0.
        const QList<SearchResult> hits{
            SearchResult(u"/work/atlas/src/parse.rs"_s, 12, u"fn parse()"_s, 0.876),
            SearchResult(u"/work/atlas/docs/Design.pdf.txt"_s, std::nullopt, u"Design"_s, 0.5),
            SearchResult(u"/work/atlas/scans/board.png.ocr.txt"_s, 3, u"whiteboard"_s, 1.0),
        };
        model.setActiveFolderPath(u"/work/atlas"_s);
        // Seen from the clock, the messages fall two days ago, yesterday and today. The one at
        // 21:30 on 11 March is already 01:30 on the 12th in UTC, so grouping by UTC day would put
        // it under the wrong date. The second message has an empty result list, unlike the user
        // messages, which have none.
        seedThread(model, u"Parser"_s,
                   {{Role::user, u"Any notes on the lexer?"_s, "2025-03-10T09:00:00-04:00", std::nullopt},
                    {Role::assistant, u"Nothing found."_s, "2025-03-10T09:01:00-04:00", QList<SearchResult>{}},
                    {Role::user, u"Merci — é🙂"_s, "2025-03-11T21:30:00-04:00", std::nullopt},
                    {Role::user, u"Where is the parser?"_s, "2025-03-12T15:05:00-04:00", std::nullopt},
                    {Role::assistant, u"The parser lives in **src/parse.rs**.\n\nSee below."_s,
                     "2025-03-12T15:06:00-04:00", hits}});
    }
};

TEST_F(Transcript, TheConversationAsTheFixtureHasIt)
{
    const auto model = makeViewModel();
    seedConversation(*model);
    const std::optional<QString> transcript = model->exportChatAsMarkdown();
    ASSERT_TRUE(transcript);
    // A missing fixture file reads as "<unreadable>" and fails here instead of matching by chance.
    EXPECT_EQ(transcript->toUtf8().toStdString(),
              contents(testDataPath(u"ViewModels/fixtures/chat-transcript.md")).toStdString());
}

TEST_F(Transcript, AnEmptyConversationGivesNothing)
{
    const auto model = makeViewModel();
    model->createNewThread();
    // No value at all, as opposed to an empty string. The panel turns the same case into an empty
    // document.
    EXPECT_FALSE(model->exportChatAsMarkdown());
}

TEST_F(Transcript, ThePanelWritesTheTranscriptAsItStoodWhenItOpened)
{
    const auto model = makeViewModel();
    seedConversation(*model);
    // Taken before the panel opens; this is the text the file must hold in the end.
    const QString expected = *model->exportChatAsMarkdown();
    const QString chosen = output + u"/chat-export.md"_s;
    runPanel(*model, {chosen}, [&] {
        // Saving alone changes the database; the reload brings the message into the model, and so
        // into any transcript made from now on.
        database->saveMessage(makeMessage(*model->currentThreadId(), Role::user, u"added later"_s, clock.now()));
        model->loadMessages(*model->currentThreadId());
        // Shows that the conversation did change. Without it the final comparison would pass even
        // if the panel built its text after the answer.
        ASSERT_NE(*model->exportChatAsMarkdown(), expected);
    });
    EXPECT_EQ(contents(chosen), expected.toUtf8());
    ASSERT_EQ(fileDialogs.kinds, QList<ScriptedFileDialogs::Kind>{ScriptedFileDialogs::Kind::saveFile});
    EXPECT_EQ(fileDialogs.requests[0].suggestedName, u"chat-export.md"_s);
    EXPECT_EQ(fileDialogs.requests[0].nameFilters, QStringList{u"Text (*.txt *.md)"_s});
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(ChatExport, ThePanelsOutcomes)
{
    // Both files are there before the first row and are compared after each one, so a failed or
    // cancelled export that touches its neighbours is noticed.
    const QString existing = output + u"/kept.md"_s;
    writeBytes(existing, "kept as it was\n");
    const QString plainFile = output + u"/plain-file"_s;
    writeBytes(plainFile, "");
    struct Case {
        const char *label;
        QStringList answer;
        QString written;  // the path that holds the transcript afterwards
        bool banner;
    };
    const Case cases[] = {
        {"a good path", {output + u"/saved.md"_s}, output + u"/saved.md"_s, false},
        {"cancelled", {}, {}, false},
        // Holds as root too: no file can be made below a regular file.
        {"a path below a regular file", {plainFile + u"/chat.md"_s}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto model = makeViewModel();
        seedThread(*model, u"t"_s, {{Role::user, u"hello"_s, "2025-03-12T15:05:00Z", std::nullopt}});
        runPanel(*model, c.answer);
        const QStringList entries = QDir(output).entryList(QDir::Files | QDir::Hidden);
        // The name must be there in the first row and absent in the others, also after a cancel.
        EXPECT_EQ(entries.contains(u"saved.md"_s), !c.written.isEmpty());
        if (!c.written.isEmpty()) {
            EXPECT_EQ(contents(c.written), model->exportChatAsMarkdown()->toUtf8());
        }
        EXPECT_EQ(contents(existing), QByteArray("kept as it was\n"));
        EXPECT_EQ(contents(plainFile), QByteArray());
        if (c.banner) {
            // The banner goes on with the path. The chosen one is `plainFile` plus "/chat.md", so
            // the text begins with the path of the plain file.
            EXPECT_TRUE(model->errorMessage().value_or(QString()).startsWith(u"Export failed: "_s + plainFile))
                << model->errorMessageText().toStdString();
        } else {
            EXPECT_FALSE(model->errorMessage());
        }
        // Otherwise the file of the first row would still be there when the next rows expect none.
        QFile::remove(output + u"/saved.md"_s);
    }
}

TEST_F(ChatExport, ThePanelOfAnEmptyConversationSavesAnEmptyDocument)
{
    const auto model = makeViewModel();
    model->createNewThread();
    const QString chosen = output + u"/empty.md"_s;
    runPanel(*model, {chosen});
    EXPECT_EQ(contents(chosen), QByteArray());
}

TEST_F(ChatExport, TheThreadIsSavedUnderItsTitleWithoutSpacesSlashesOrNuls)
{
    // Spaces, slashes and NUL each become one underscore, while colons, dots and backslashes stay:
    // "../../x y" turns into ".._.._x_y" before the suffix. With its slashes gone the title names
    // a file, not a path.
    const std::pair<QString, QString> cases[] = {
        {u"My plan: v2"_s, u"My_plan:_v2.md"_s},
        {u"../../x y"_s, u".._.._x_y.md"_s},
        {u"a"_s + QChar::Null + u"b\\c"_s, u"a_b\\c.md"_s},
        {u"New Chat"_s, u"atlas.md"_s},  // the display title: the folder's name
    };
    for (const auto &[title, suggested] : cases) {
        SCOPED_TRACE(title.toStdString());
        const auto model = makeViewModel();
        const ChatThread thread = seedThread(*model, u"t"_s, {{Role::user, u"hi"_s, "2025-03-12T15:05:00Z", std::nullopt}});
        model->renameThread(thread.id, title);
        model->exportCurrentThread();
        // A count of 1 in each row relies on `makeViewModel` starting with an exporter that has
        // recorded nothing yet.
        ASSERT_EQ(exporter->saves.size(), 1);
        EXPECT_EQ(exporter->saves[0].suggestedName, suggested);
        // `thread` still carries the title "t" from before the rename, so this comparison holds as
        // long as the text does not depend on the title.
        EXPECT_EQ(exporter->saves[0].text, exporter->exportThreadAsMarkdown(thread, model->messages()));
    }
}

TEST_F(ChatExport, SaveAndCopyNeedTheCurrentThreadAmongTheThreads)
{
    const auto model = makeViewModel();
    const ChatThread thread = seedThread(*model, u"t"_s, {{Role::user, u"hi"_s, "2025-03-12T15:05:00Z", std::nullopt}});
    model->copyCurrentThread();
    EXPECT_EQ(exporter->copies, QStringList{exporter->exportThreadAsMarkdown(thread, model->messages())});

    // The model accepts an id that is not in its list, which leaves a current thread id without a
    // thread behind it.
    model->selectThread(u"no-longer-listed"_s);
    logs.clear();
    model->exportCurrentThread();
    model->copyCurrentThread();
    EXPECT_TRUE(exporter->saves.isEmpty());
    // Still the copy made above; the second call added none.
    EXPECT_EQ(exporter->copies.size(), 1);
    const QList<LogRecord> warnings = logs.records(kLabel, LogLevel::Warning);
    // Two refused calls, but one warning between them.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings[0].text, u"No thread selected for export"_s);
}

TEST(MarkdownDocument, WritesExactlyTheUtf8BytesAndReadsThemBack)
{
    const test_support::TempDir folder;
    const QString path = QString::fromStdString((folder.path() / "doc.md").string());
    const MarkdownDocument document{u"é🙂"_s};
    // Six bytes: U+00E9 takes two in UTF-8 and U+1F642 four, with no byte order mark before them
    // and no newline after.
    EXPECT_EQ(document.fileContents(), QByteArray("\xC3\xA9\xF0\x9F\x99\x82"));
    QString error;
    ASSERT_TRUE(document.write(path, &error)) << error.toStdString();
    EXPECT_EQ(contents(path), document.fileContents());
    EXPECT_EQ(MarkdownDocument::read(path).content, document.content);
}

TEST(MarkdownDocument, WhatIsNotUtf8TextReadsAsEmpty)
{
    const test_support::TempDir folder;
    // C3 opens a two-byte sequence and needs a byte from 80 to BF next, but 28 is a plain "(". The
    // valid "ok " in front is not kept either: the whole text reads as empty.
    const QString invalid = QString::fromStdString(folder.write("invalid.md", "ok \xC3\x28 then").string());
    // F0 announces four bytes and the file ends after three.
    const QString truncated = QString::fromStdString(folder.write("truncated.md", "\xF0\x9F\x99").string());
    // A folder with a document's name cannot be read as a file, and a path inside it that does not
    // exist gives the same empty text.
    const QString subfolder = QString::fromStdString(folder.mkdir("folder.md").string());
    for (const QString &path : {invalid, truncated, subfolder, subfolder + u"/missing.md"_s})
        EXPECT_EQ(MarkdownDocument::read(path).content, QString()) << path.toStdString();
}

} // namespace
