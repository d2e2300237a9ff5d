// Attaching files: the list operations, drops on the chat column and the open dialog.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"

#include <QFile>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A model is made inside each test body, so files and folders can be laid out on disk before the
// model sees them.
class Attachments : public ViewModelFixture {
protected:
    // A fixture member, so it exists before any model a test makes. Tests that compare log lines
    // clear it just before the step they look at.
    LogCapture logs;

    // A file below the test folder of `size` bytes; its absolute path.
    QString file(const char *relative, qint64 size = 3) const
    {
        // The file is created empty and then stretched to `size`, so the 1,500,000 byte one needs
        // no buffer of that length.
        const QString path = QString::fromStdString(dir.write(relative, "").string());
        QFile(path).resize(size);
        return path;
    }
    QString folder(const char *relative) const { return QString::fromStdString(dir.mkdir(relative).string()); }

    static QList<QUrl> urls(const QStringList &paths)
    {
        QList<QUrl> list;
        for (const QString &path : paths)
            list.append(path.contains(u"://"_s) ? QUrl(path) : QUrl::fromLocalFile(path));
        return list;
    }
    static QStringList attachedPaths(const ChatViewModel &model)
    {
        QStringList paths;
        for (const AttachedFile &attached : model.attachedFiles())
            paths.append(attached.path);
        return paths;
    }
    QStringList infoLines() const
    {
        QStringList lines;
        for (const LogRecord &record : logs.records(kLabel, LogLevel::Info)) {
            // The match ignores case because the two lines differ in it: "Attached file: ..." and
            // "Removed attached file: ...". Other info lines are left out, so the exact
            // comparisons in the tests do not break on them.
            if (record.text.contains(u"attached file"_s, Qt::CaseInsensitive))
                lines.append(record.text);
        }
        return lines;
    }
};

TEST_F(Attachments, AddFilesSkipsDuplicatesAndUnreadableItemsSilently)
{
    // Logged as 1.5 MB, which takes decimal units: 1,500,000 / 1,000,000 = 1.5. Dividing by 1024
    // twice would give about 1.4.
    const QString large = file("a/notes.txt", 1'500'000);
    // Shares its file name with `large`, so just the folder tells the two apart. It keeps the
    // default size, hence "3 bytes" in the log.
    const QString small = file("b/notes.txt");
    struct Case {
        const char *label;
        QStringList added;
        QStringList attached;
        QStringList logged;
    };
    const Case cases[] = {
        {"the same path twice", {large, large}, {large}, {u"Attached file: notes.txt (1.5 MB)"_s}},
        {"the same name in two folders", {large, small}, {large, small},
         {u"Attached file: notes.txt (1.5 MB)"_s, u"Attached file: notes.txt (3 bytes)"_s}},
        {"a web URL and a missing path", {u"https://example.org/notes.txt"_s, QString::fromStdString((dir.path() / "gone.txt").string()), small},
         {small}, {u"Attached file: notes.txt (3 bytes)"_s}},
        {"nothing readable", {u"https://example.org/a.txt"_s}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The capture is shared by all rows; without this a row would also see the lines of the
        // rows before it.
        logs.clear();
        const auto model = makeViewModel();
        QSignalSpy changes(model.get(), &ChatViewModel::attachedFilesChanged);
        model->addFiles(urls(c.added));
        EXPECT_EQ(attachedPaths(*model), c.attached);
        // One signal stands for the whole batch: the second row attaches two files and still
        // expects 1, the last attaches none and expects 0.
        EXPECT_EQ(changes.count(), c.attached.isEmpty() ? 0 : 1);
        EXPECT_EQ(infoLines(), c.logged);
        // Skipped items, whether duplicate, missing or not local, must not leave a warning either.
        EXPECT_TRUE(logs.records(kLabel, LogLevel::Warning).isEmpty());
    }
}

TEST_F(Attachments, AFileAttachedEarlierIsNotAddedAgain)
{
    const QString notes = file("notes.txt");
    const auto model = makeViewModel();
    model->addFiles(urls({notes}));
    // Remembered to tell an entry that was kept from one replaced by a new entry for the same
    // path. `value(0)` gives a default entry on an empty list instead of failing on the index.
    const QString firstId = model->attachedFiles().value(0).id;
    QSignalSpy changes(model.get(), &ChatViewModel::attachedFilesChanged);
    model->addFiles(urls({notes}));
    ASSERT_EQ(model->attachedFiles().size(), 1);
    EXPECT_EQ(model->attachedFiles()[0].id, firstId);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(Attachments, RemoveFileDropsEveryEntryWithTheIdAndLogsItsName)
{
    const QString first = file("a/first.txt");
    const QString second = file("b/second.txt");
    const auto model = makeViewModel();
    model->addFiles(urls({first, second}));
    // Two entries sharing an id, as a restored list may hold.
    QList<AttachedFile> files = model->attachedFiles();
    // The list is now first, second, first, with entries 0 and 2 sharing an id.
    files.append(files[0]);
    model->setAttachedFiles(files);
    // Drops the "Attached file" lines of the set-up, which `infoLines` would otherwise return
    // along with the removal.
    logs.clear();

    QSignalSpy changes(model.get(), &ChatViewModel::attachedFilesChanged);
    // Both entries go in one step, so one signal and one log line are expected for two removed
    // rows.
    model->removeFile(files[0].id);
    EXPECT_EQ(attachedPaths(*model), QStringList{second});
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(infoLines(), QStringList{u"Removed attached file: first.txt"_s});

    // An unknown id changes nothing and sends no signal; the count stays at the 1 left by the
    // removal above.
    model->removeFile(u"no-such-id"_s);
    EXPECT_EQ(attachedPaths(*model), QStringList{second});
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(Attachments, DropsTakeFilesFoldersOrTextInItemOrder)
{
    const QString notes = file("drop/notes.txt");
    const QString image = file("drop/picture.png");
    const QString alpha = folder("projects/alpha");
    const QString beta = folder("projects/beta");
    const QString gamma = folder("projects/gamma");
    struct Case {
        const char *label;
        QStringList urls;                // local paths or web URLs
        std::optional<QString> text;     // text/plain beside them
        QString input;                   // the composer before the drop
        bool taken;
        QStringList attached;
        QString inputAfter;
        std::optional<QString> folder;   // the active folder after the drop, when it changes
        int newThreads;
    };
    // The rows fix the precedence. Local files are attached and text beside them is ignored, so
    // "draft" stays. Folders each open a thread, and the last one, gamma, ends up active. Text
    // alone goes into the composer, after a blank line if something is there: "x" becomes
    // "x\n\nsome text". A web URL is passed over beside a file and refused on its own.
    const Case cases[] = {
        {"a file URL", {notes}, {}, u""_s, true, {notes}, u""_s, {}, 0},
        {"files with the file manager's text", {notes, image}, notes + u"\n"_s + image, u"draft"_s, true,
         {notes, image}, u"draft"_s, {}, 0},
        {"a web URL beside a file", {u"https://example.org/x"_s, notes}, {}, u""_s, true, {notes}, u""_s, {}, 0},
        {"a folder", {alpha}, {}, u""_s, true, {}, u""_s, alpha, 1},
        {"three folders", {alpha, beta, gamma}, {}, u""_s, true, {}, u""_s, gamma, 3},
        {"text into an empty composer", {}, u"some text"_s, u""_s, true, {}, u"some text"_s, {}, 0},
        {"text into a composer holding x", {}, u"some text"_s, u"x"_s, true, {}, u"x\n\nsome text"_s, {}, 0},
        {"a lone web URL", {u"http://example.org/page"_s}, {}, u"draft"_s, false, {}, u"draft"_s, {}, 0},
        {"no data", {}, {}, u"draft"_s, false, {}, u"draft"_s, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto model = makeViewModel();
        model->setInputText(c.input);
        // Set in advance so that the row can show whether the drop cleared it: a folder does,
        // while files, text and refused drops leave it.
        model->setErrorMessage(u"Please index this folder first."_s);
        const QString folderBefore = model->activeFolderPath();
        const qsizetype threadsBefore = model->threads().size();

        QMimeData data;
        // Each format is set just when the row has it, so "no data" hands over an object without
        // URLs or text.
        if (!c.urls.isEmpty())
            data.setUrls(urls(c.urls));
        if (c.text)
            data.setText(*c.text);
        EXPECT_EQ(model->handleDrop(&data), c.taken);

        EXPECT_EQ(attachedPaths(*model), c.attached);
        EXPECT_EQ(model->inputText(), c.inputAfter);
        // A row without a folder expects the path from before the drop, whatever the model started
        // with.
        EXPECT_EQ(model->activeFolderPath(), c.folder.value_or(folderBefore));
        EXPECT_EQ(model->threads().size() - threadsBefore, c.newThreads);
        if (c.folder) {
            // A dropped folder must reach the agent as well as the model, and the newest of its
            // threads must be first in the list and selected.
            EXPECT_EQ(agent->workingDirectory, *c.folder);
            EXPECT_EQ(model->threads().first().folderPath, *c.folder);
            EXPECT_EQ(model->currentThreadId(), model->threads().first().id);
            EXPECT_FALSE(model->errorMessage());
            EXPECT_FALSE(model->isLoading());
            EXPECT_FALSE(model->indexingProgress());
        } else {
            EXPECT_TRUE(model->errorMessage());
        }
    }
    // A null pointer is refused like a drop without data.
    EXPECT_FALSE(makeViewModel()->handleDrop(nullptr));
}

// The patterns of the dialog's one name filter, "Label (*.a *.b)".
QStringList filterPatterns(const QString &filter)
{
    // For "Label (*.a *.b)" the brackets are at 6 and 14, so `mid(7, 7)` gives "*.a *.b" and the
    // split two patterns. A missing bracket gives an index of -1 and with it an empty list, under
    // which no name is offered.
    const qsizetype open = filter.indexOf(u'(');
    const qsizetype close = filter.lastIndexOf(u')');
    if (open < 0 || close < open)
        return {};
    return filter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts);
}

// Whether Qt's file dialog offers `name` under `patterns`: it matches without regard to case.
bool offered(const QStringList &patterns, const QString &name)
{
    return std::any_of(patterns.cbegin(), patterns.cend(), [&](const QString &pattern) {
        // The expression made from a wildcard is anchored, so a pattern has to cover the whole
        // name: "*.gz" takes "src.tar.gz" but not "src.gz.txt".
        return QRegularExpression::fromWildcard(pattern, Qt::CaseInsensitive).match(name).hasMatch();
    });
}

TEST_F(Attachments, ThePickerAsksForSeveralFilesOfTheAttachableTypes)
{
    const auto model = makeViewModel();
    model->openFilePicker();
    ASSERT_EQ(fileDialogs.open(), 1);
    ASSERT_EQ(fileDialogs.kinds, QList<ScriptedFileDialogs::Kind>{ScriptedFileDialogs::Kind::openFiles});
    const FileDialogOptions &asked = fileDialogs.requests[0];
    EXPECT_EQ(asked.title, u"Select files to attach to your message"_s);
    // `filterPatterns` reads a single filter, so a second one would go unchecked.
    ASSERT_EQ(asked.nameFilters.size(), 1);
    const QStringList patterns = filterPatterns(asked.nameFilters[0]);
    for (const char *name : {"notes.txt", "main.py", "data.json", "cfg.yaml", "a.xml", "pic.png", "doc.pdf",
                             "bundle.zip", "src.tar.gz", "main.rs", "photo.JPG"})
        EXPECT_TRUE(offered(patterns, QString::fromLatin1(name))) << name;
    for (const char *name : {"sheet.xlsx", "report.odt", "song.mp3", "slides.pptx", "program.exe"})
        EXPECT_FALSE(offered(patterns, QString::fromLatin1(name))) << name;
    // An empty answer cancels. The wait then lets the request end, so no dialog is still open when
    // the fixture is torn down.
    fileDialogs.answer({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return fileDialogs.open() == 0; }, 5000));
}

TEST_F(Attachments, ThePickersChoiceIsAttachedInTheDialogsOrder)
{
    // Chosen as c, a, b, an order that sorting by name in either direction would not give.
    const QString first = file("pick/c.txt");
    const QString second = file("pick/a.txt");
    const QString third = file("pick/b.txt");
    struct Case {
        const char *label;
        QStringList before;
        QStringList chosen;
        QStringList attached;
    };
    // In the second row the file attached earlier keeps its place in front, so choosing first,
    // second yields second, first.
    const Case cases[] = {
        {"three files", {}, {first, second, third}, {first, second, third}},
        {"one already attached", {second}, {first, second}, {second, first}},
        {"cancelled", {second}, {}, {second}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const auto model = makeViewModel();
        model->addFiles(urls(c.before));
        model->openFilePicker();
        ASSERT_EQ(fileDialogs.open(), 1);
        // Opening the dialog alone must not touch the list.
        EXPECT_EQ(attachedPaths(*model), c.before);
        fileDialogs.answer(c.chosen);
        ASSERT_TRUE(QTest::qWaitFor([&] { return fileDialogs.open() == 0; }, 5000));
        // One more round of events after the dialog has closed, so that work still queued can run.
        // This matters most for the cancelled row, where a late change would otherwise be missed.
        QCoreApplication::processEvents();
        EXPECT_EQ(attachedPaths(*model), c.attached);
    }
}

TEST_F(Attachments, APickerAnsweredAfterTheModelIsGoneAttachesNothing)
{
    auto model = makeViewModel();
    model->openFilePicker();
    ASSERT_EQ(fileDialogs.open(), 1);
    // The model goes while its dialog is still open, so the answer arrives with nobody to take it.
    // The file exists, so it could not be skipped as missing; the request still has to end within
    // the five seconds.
    model.reset();
    fileDialogs.answer({file("late.txt")});
    EXPECT_TRUE(QTest::qWaitFor([&] { return fileDialogs.open() == 0; }, 5000));
}

} // namespace
