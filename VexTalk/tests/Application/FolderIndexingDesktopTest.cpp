// Folder choice and indexing in the real program on the throw-away desktop: the empty state's
// button indexes a folder with the real search program, a cancelled run leaves no search
// program behind, and Qt's folder dialog makes a folder the active one.
#include "Application/ProgramFixture.h"

#include "DocumentFixtures.h"
#include "OCRTestImages.h"
#include "ProcessGroups.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Follows indexing runs of the real program through its window, its log, the files in the folder
// and the process table. These titles are the labels of the progress card: one of them in a
// reading means that a run is showing, none that it has ended. The log is switched on before
// start(), and the progress lines parsed from it are compared with the expected phase order. The
// cancelling test also looks for processes that outlive the run, and the last test changes the
// folder through Qt's dialog.
const QStringList kPhaseTitles{u"Discovering Files"_s, u"Processing Images"_s, u"Extracting Documents"_s,
                               u"Creating Chunks"_s,   u"Generating Embeddings"_s, u"Storing Vectors"_s,
                               u"Complete"_s};

// Reports of each phase of the indexer, in its order: the image and document sidecars, then
// the search program's phases, then the completion.
const QStringList kPhaseReports{u"📂 Discovering files..."_s,    u"🖼️  OCR 1/1: schedule.png"_s,
                                u"📄 Extracting 1/1: manual.pdf"_s, u"🔄 Chunking documents..."_s,
                                u"🧠 Generating embeddings..."_s,  u"💾 Building search index..."_s,
                                u"✅ Indexing complete!"_s};

// One report as the log shows it, with its share of the whole run in percent.
struct ProgressLine {
    QString message;
    int percent = 0;
};

// The chat view model's progress lines ("[message] N%") in the program's log.
QList<ProgressLine> progressLines(const QString &log)
{
    // The multiline option lets $ match at each line end, so one pass covers the whole log. A line
    // ending in "[🔄 Chunking documents...] 60%" gives that message and 60. The greedy group allows
    // brackets inside a message.
    static const QRegularExpression line(u"INFO com\\.morlenco\\.vextalk\\.ChatViewModel: \\[(.*)\\] (\\d+)%$"_s,
                                         QRegularExpression::MultilineOption);
    QList<ProgressLine> found;
    for (auto match = line.globalMatch(log); match.hasNext();) {
        const QRegularExpressionMatch each = match.next();
        found.append({each.captured(1), each.captured(2).toInt()});
    }
    return found;
}

// Live processes named `name` whose parent is `parent`, with their groups.
QList<pid_t> liveChildGroups(qint64 parent, const QByteArray &name)
{
    QList<pid_t> groups;
    ProcessGroupsInternal::forEachProcess([&](const ProcessGroupsInternal::ProcessStat &p) {
        // A zombie has already exited and only waits to be collected by its parent, so it does not
        // count as live. The group is kept rather than the process id, so that descendants can
        // still be found once the child itself is gone.
        if (p.parent == parent && p.name == name && p.state != 'Z')
            groups.append(p.group);
    });
    return groups;
}

// The role is checked as well, so a button with the same text does not count.
bool anyLabelNamed(const QList<UiObject> &reading, const QStringList &names)
{
    return std::any_of(reading.begin(), reading.end(),
                       [&](const UiObject &object) { return object.role == u"label" && names.contains(object.name); });
}

bool anyLabelStartingWith(const QList<UiObject> &reading, const QString &start)
{
    return std::any_of(reading.begin(), reading.end(),
                       [&](const UiObject &object) { return object.role == u"label" && object.name.startsWith(start); });
}

// Runs xdotool with `arguments`; its standard output, or nothing when it failed.
std::optional<QString> xdotool(const QStringList &arguments)
{
    // An empty string means success without output, as from key or type, and still counts as true
    // in an assertion; a failure gives nullopt.
    QProcess process;
    process.start(u"xdotool"_s, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

class FolderIndexingDesktop : public ProgramFixture {
protected:
    [[nodiscard]] bool exists(const QString &relative) const { return QFileInfo::exists(folder() + u'/' + relative); }
    [[nodiscard]] bool logHolds(const QString &text) const { return programLog().contains(text); }
};

// The folder holds Markdown, plain text, a PDF and an image, so that each phase has something to
// report.
TEST_F(FolderIndexingDesktop, TheEmptyStatesButtonIndexesTextDocumentsAndImages)
{
    VexdigTest::writeFile(folder() + u"/notes.md"_s, "# Harbour\n\nThe lantern keeper logs the tides every morning.\n");
    VexdigTest::writeFile(folder() + u"/ropes.txt"_s, "Mooring ropes are replaced every spring after inspection.\n");
    ASSERT_TRUE(writeTextPdf(folder() + u"/manual.pdf"_s, {u"The harbour manual lists the opening hours."_s}));
    ASSERT_TRUE(renderTextImage({u"LIGHTHOUSE SCHEDULE"_s}).save(folder() + u"/schedule.png"_s));
    captureLog(u"info"_s);
    start();

    ASSERT_TRUE(ui().waitFor(u"label"_s, u"Get started"_s));
    // A fatal failure inside a helper only leaves that helper; the macro makes it end the test
    // too.
    ASSERT_NO_FATAL_FAILURE(clickSettledButton(u"Index Folder"_s));
    bool carded = false;
    ui().waitUntil([](const QList<UiObject> &reading) { return anyLabelNamed(reading, kPhaseTitles); }, &carded);
    EXPECT_TRUE(carded) << "the progress card did not show";
    ASSERT_TRUE(QTest::qWaitFor([&] { return logHolds(u"Indexing complete: "_s); }, 120000))
        << programLog().right(3000).toStdString();
    EXPECT_TRUE(ui().waitFor(u"label"_s, u"Ready to search"_s));
    EXPECT_TRUE(ui().waitFor(u"label"_s, u"Indexed"_s));

    EXPECT_TRUE(exists(u".vexdig.db/metadata.json"_s));
    // The text taken from the PDF and from the image is stored beside its source under the
    // source's full name.
    EXPECT_TRUE(exists(u"manual.pdf.txt"_s));
    EXPECT_TRUE(exists(u"schedule.png.ocr.txt"_s));
    EXPECT_TRUE(logHolds(u"Indexing complete: -1 chunks, -1 files"_s));
    EXPECT_FALSE(logHolds(u"Indexing error"_s));

    // The reports in the indexer's phase order, their shares never falling.
    const QList<ProgressLine> lines = progressLines(programLog());
    ASSERT_FALSE(lines.isEmpty());
    QStringList seen;
    // Index of the phase waited for next. Other reports may come in between, but a phase that is
    // missing or too early stops the count: after discovery and OCR it is 2, and without an
    // extraction report it stays there.
    qsizetype reached = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        seen.append(lines[i].message);
        // The bound is tested first, because after the last phase the index equals the list's
        // size.
        if (reached < kPhaseReports.size() && lines[i].message.startsWith(kPhaseReports[reached]))
            ++reached;
        if (i > 0) {
            // Equal shares are allowed: 40, 40, 45 passes, while 40, 35 fails.
            EXPECT_GE(lines[i].percent, lines[i - 1].percent) << lines[i].message.toStdString();
        }
    }
    EXPECT_EQ(reached, kPhaseReports.size()) << seen.join(u" | "_s).toStdString();
    EXPECT_EQ(lines.last().message, kPhaseReports.last());
    EXPECT_EQ(lines.last().percent, 100);
}

TEST_F(FolderIndexingDesktop, ACancelledRunLeavesNoSearchProgramAndAForcedRunCompletes)
{
    // Enough files to keep the run going until the cancel button has been found and clicked.
    VexdigTest::writeManyFiles(folder(), 2000);
    captureLog(u"info"_s);
    start();

    ASSERT_NO_FATAL_FAILURE(clickSettledButton(u"Index Folder"_s));
    const std::optional<UiObject> cancel = ui().waitFor(u"push button"_s, u"Cancel indexing"_s);
    ASSERT_TRUE(cancel);
    // Cancelled while the search program writes its store.
    QList<pid_t> groups;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            groups = liveChildGroups(processId(), "vexdig");
            // Both conditions together place the cancel in the middle of the work: the search
            // program is alive and its store has been begun. They also make sure that the list has
            // a first group for the checks below.
            return !groups.isEmpty() && exists(u".vexdig.db"_s);
        },
        60000));
    ASSERT_TRUE(ui().click(*cancel));
    const QDeadlineTimer gone(std::chrono::seconds(3));
    // The group is asked as well as the child, since a process started by the search program can
    // outlive it. The loop only waits; the expectations after it decide, and name what is left.
    while (!(liveChildGroups(processId(), "vexdig").isEmpty() && leftovers(groups.first()).isEmpty())
           && !gone.hasExpired())
        QThread::msleep(20);
    EXPECT_EQ(liveChildGroups(processId(), "vexdig"), QList<pid_t>());
    EXPECT_EQ(leftovers(groups.first()), QStringList());

    // The run has ended once its card is gone.
    bool ended = false;
    const QList<UiObject> after = ui().waitUntil(
        [](const QList<UiObject> &reading) { return !anyLabelNamed(reading, kPhaseTitles); }, &ended);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(logHolds(u"Indexing cancelled by user"_s));
    // Without the colon this matches both the progress message and the closing log line. It has to
    // stand before the forced run, which writes them.
    EXPECT_FALSE(logHolds(u"Indexing complete"_s));
    EXPECT_FALSE(anyLabelStartingWith(after, u"Indexing failed"_s));
    // The cancelled run made the store: the header offers indexing again.
    EXPECT_TRUE(UiTree::find(after, u"push button"_s, u"Re-index folder"_s));

    ASSERT_TRUE(pressKeys(u"ctrl+shift+r"_s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return logHolds(u"Indexing complete: -1 chunks, -1 files"_s); }, 120000));
    EXPECT_TRUE(logHolds(u"Indexing documents in: "_s + folder() + u" (force)"_s));
    // The cancelled run must have given up its place, or the forced one would be turned away.
    EXPECT_FALSE(logHolds(u"Indexing already in progress"_s));
    EXPECT_TRUE(exists(u".vexdig.db/metadata.json"_s));
    EXPECT_FALSE(anyLabelStartingWith(ui().objects(), u"Indexing failed"_s));
}

TEST_F(FolderIndexingDesktop, CtrlOChoosesAFolderInQtsFolderDialog)
{
    const QString chosen = path(u"lighthouse"_s);
    ASSERT_TRUE(QDir().mkpath(chosen));
    start();
    // The folder's name in the window shows that the program is ready for the key.
    ASSERT_TRUE(ui().waitFor(u"label"_s, QDir(folder()).dirName()));

    ASSERT_TRUE(pressKeys(u"ctrl+o"_s));
    // The dialog: the program's visible window besides the chat window.
    QString dialog;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The pattern "." matches any title that is not empty. When nothing matches or the
            // call fails, the loop below has no ids to look at and the search is repeated.
            const std::optional<QString> windows = xdotool(
                {u"search"_s, u"--onlyvisible"_s, u"--pid"_s, QString::number(processId()), u"--name"_s, u"."_s});
            for (const QString &id : windows.value_or(QString()).split(u'\n', Qt::SkipEmptyParts)) {
                if (id.trimmed() != windowId())
                    dialog = id.trimmed();
            }
            return !dialog.isEmpty();
        },
        30000));
    ASSERT_TRUE(xdotool({u"windowactivate"_s, u"--sync"_s, dialog}));
    // Selects what the name field holds, so that the typed path replaces it.
    ASSERT_TRUE(xdotool({u"key"_s, u"--clearmodifiers"_s, u"ctrl+a"_s}));
    ASSERT_TRUE(xdotool({u"type"_s, u"--delay"_s, u"20"_s, chosen}));
    ASSERT_TRUE(xdotool({u"key"_s, u"Return"_s}));

    EXPECT_TRUE(ui().waitFor(u"label"_s, u"lighthouse"_s));
    // The label shows only the last part of the path; the stored default proves that the full path
    // was taken.
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedDefault(u"lastActiveFolderPath"_s) == DefaultsValue(chosen); }, 30000));
}

} // namespace
