/*
 * Checks the Markdown export with a recording notifier, scripted dialogs and a hand-set clock in
 * place of the desktop, so that documents, notifications and log lines can be compared exactly.
 * The document tests build threads and messages with small helpers and compare the returned text.
 * The save tests ask for a file, answer the pending dialog with a list of paths, wait until that
 * answer has been handled and then look at the folder, the notifications and the log. The base
 * fixture holds the fakes together with the service that uses them, and the save fixture adds a
 * temporary folder and a log capture.
 */
#include "Services/ExportService.h"

#include "Platform/Logger.h"
#include "Utilities/Clock.h"
#include "fakes/RecordingNotifier.h"
#include "fakes/ScriptedFileDialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

// Log records are looked up under this label, so it has to equal the one the service logs with;
// otherwise the checks for an empty log would pass without testing anything.
const QString kLabel = QStringLiteral("com.morlenco.vextalk.ExportService");

QDateTime at(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Dates as plain ISO texts in UTC, so that documents can be compared byte for byte.
QString isoDate(const QDateTime &date)
{
    // Converting to UTC first makes Qt end the text with Z, whatever zone the date arrives in.
    return date.toUTC().toString(Qt::ISODate);
}

// A missing category and an empty one are different inputs here, hence the optional. The folder
// path is left for the caller to set.
ChatThread thread(QString title, std::optional<QString> category)
{
    ChatThread made;
    made.id = QStringLiteral("thread-1");
    made.title = std::move(title);
    made.category = std::move(category);
    made.createdAt = at("2026-01-02T03:04:05Z");
    made.updatedAt = at("2026-01-03T10:00:00Z");
    return made;
}

ChatMessage message(ChatMessage::MessageRole role, QString content, std::optional<QList<SearchResult>> results,
                    const char *createdAt)
{
    // Read before the return statement moves the results away. A missing list gives false, while
    // an empty list still gives true.
    const bool showCards = results.has_value();
    return ChatMessage(QStringLiteral("m"), QStringLiteral("thread-1"), role, std::move(content), std::nullopt,
                       std::nullopt, std::move(results), showCards, at(createdAt), std::nullopt, std::nullopt);
}

QList<SearchResult> results(std::initializer_list<std::pair<const char *, double>> hits)
{
    QList<SearchResult> list;
    for (const auto &[path, score] : hits)
        list.append(SearchResult(QString::fromUtf8(path), 1, QStringLiteral("chunk"), score));
    return list;
}

class ExportServiceTest : public ::testing::Test {
protected:
    RecordingNotifier notifier;
    ScriptedFileDialogs dialogs;
    ManualClock clock{at("2026-01-04T12:00:00Z")};
    // Declared last because it is built from the members above, and destroyed first for the same
    // reason. The clock is not passed in, yet its time appears in the last line of the document.
    ExportService service{notifier, dialogs, &isoDate};
};

TEST_F(ExportServiceTest, DocumentByteForByte)
{
    using Role = ChatMessage::MessageRole;
    // The messages cover the cases of the result list: five hits, exactly three, an empty list and
    // no list at all. Of five hits three are printed and the rest counted, 5 - 3 = 2, giving
    // "...and 2 more"; three hits get no such line. An empty list leaves no trace in the text,
    // just like a missing one.
    const QList<ChatMessage> messages = {
        message(Role::user, QStringLiteral("How do I *build* it?"), std::nullopt, "2026-01-02T03:05:00Z"),
        message(Role::assistant, QStringLiteral("Five places:\n- one\n- two"),
                results({{"/p/build.md", 0.876}, {"/p/scan.png.ocr.txt", 1.0}, {"/p/report.pdf.txt", 0.5},
                         {"/p/d.txt", 0.25}, {"/p/e.txt", 0.1}}),
                "2026-01-02T03:06:00Z"),
        message(Role::assistant, QStringLiteral("Three."), results({{"/p/a.rs", 0.333}, {"/p/b.rs", 0.02}, {"/p/c.rs", 0.9}}),
                "2026-01-02T03:07:00Z"),
        message(Role::assistant, QStringLiteral("Nothing found."), QList<SearchResult>{}, "2026-01-02T03:08:00Z"),
        message(Role::user, QStringLiteral("Thanks ✅"), std::nullopt, "2026-01-02T03:09:00Z"),
    };
    // Blank lines are part of the comparison. A message without printed hits has one blank line
    // before its date; after a result list there are two, because the last list line already ends
    // with a newline.
    const QString expected = QStringLiteral(
        "# Release notes\n\n"
        "**Created:** 2026-01-02T03:04:05Z\n"
        "**Last Updated:** 2026-01-03T10:00:00Z\n"
        "**Category:** Docs\n"
        "\n---\n\n"
        "### 👤 User\n\nHow do I *build* it?\n\n*2026-01-02T03:05:00Z*\n\n"
        "### 🤖 Assistant\n\nFive places:\n- one\n- two\n\n"
        "**Search Results (5):**\n\n"
        "1. `/p/build.md` (score: 0.88)\n"
        "2. `/p/scan.png.ocr.txt` (score: 1.00)\n"
        "3. `/p/report.pdf.txt` (score: 0.50)\n"
        "\n*...and 2 more*\n"
        "\n\n*2026-01-02T03:06:00Z*\n\n"
        "### 🤖 Assistant\n\nThree.\n\n"
        "**Search Results (3):**\n\n"
        "1. `/p/a.rs` (score: 0.33)\n"
        "2. `/p/b.rs` (score: 0.02)\n"
        "3. `/p/c.rs` (score: 0.90)\n"
        "\n\n*2026-01-02T03:07:00Z*\n\n"
        "### 🤖 Assistant\n\nNothing found.\n\n*2026-01-02T03:08:00Z*\n\n"
        "### 👤 User\n\nThanks ✅\n\n*2026-01-02T03:09:00Z*\n\n"
        "\n---\n\n"
        "*Exported from VexTalk on 2026-01-04T12:00:00Z*\n");
    // Compared as std::string so that googletest prints readable text when the documents differ.
    EXPECT_EQ(service.exportThreadAsMarkdown(thread(QStringLiteral("Release notes"), QStringLiteral("Docs")), messages)
                  .toStdString(),
              expected.toStdString());
}

// With no messages the rule that closes the header and the rule that opens the footer follow each
// other directly.
TEST_F(ExportServiceTest, ThreadWithoutMessages)
{
    EXPECT_EQ(service.exportThreadAsMarkdown(thread(QStringLiteral("Empty"), std::nullopt), {}).toStdString(),
              "# Empty\n\n"
              "**Created:** 2026-01-02T03:04:05Z\n"
              "**Last Updated:** 2026-01-03T10:00:00Z\n"
              "\n---\n\n"
              "\n---\n\n"
              "*Exported from VexTalk on 2026-01-04T12:00:00Z*\n");
}

TEST_F(ExportServiceTest, HeaderTitleAndCategoryLines)
{
    struct Case {
        QString title;
        std::optional<QString> folder;
        std::optional<QString> category;
        std::string header;  // up to the first rule
    };
    const std::string dates = "**Created:** 2026-01-02T03:04:05Z\n**Last Updated:** 2026-01-03T10:00:00Z\n";
    // A missing category leaves its line out, while an empty one still prints the label. Markdown
    // characters in titles and categories stay unescaped. The title "New Chat" gives way to the
    // last part of the folder path, so /home/u/atlas becomes "atlas"; an empty title without a
    // folder becomes "New Chat".
    const Case cases[] = {
        {QStringLiteral("Plain"), std::nullopt, std::nullopt, "# Plain\n\n" + dates},
        {QStringLiteral("Plain"), std::nullopt, QString(), "# Plain\n\n" + dates + "**Category:** \n"},
        {QStringLiteral("Plain"), std::nullopt, QStringLiteral("*Work* & _home_"), "# Plain\n\n" + dates + "**Category:** *Work* & _home_\n"},
        {QStringLiteral("# *a* _b_"), std::nullopt, std::nullopt, "# # *a* _b_\n\n" + dates},
        {QStringLiteral("New Chat"), QStringLiteral("/home/u/atlas"), std::nullopt, "# atlas\n\n" + dates},
        {QString(), std::nullopt, std::nullopt, "# New Chat\n\n" + dates},
    };
    for (const Case &c : cases) {
        ChatThread made = thread(c.title, c.category);
        made.folderPath = c.folder;
        const std::string document = service.exportThreadAsMarkdown(made, {}).toStdString();
        // The header's last line keeps its own newline, because the match starts at the blank line
        // before the rule. That is why the expected texts end with a newline too.
        EXPECT_EQ(document.substr(0, document.find("\n---\n")), c.header) << c.title.toStdString();
    }
}

// Restores the process locale when it leaves scope.
class ScopedCLocale {
public:
    // setlocale with a null name only asks for the current locale, and a later call may overwrite
    // the text it returns, so a copy is kept. For an unknown locale the second call returns null
    // and changes nothing, which isSet reports as false.
    explicit ScopedCLocale(const char *name) : m_previous(std::setlocale(LC_ALL, nullptr)), m_set(std::setlocale(LC_ALL, name) != nullptr) {}
    ~ScopedCLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    [[nodiscard]] bool isSet() const { return m_set; }

private:
    // Must stay declared before m_set: members are initialised in this order, and the old name has
    // to be read before the new locale is set.
    std::string m_previous;
    bool m_set;
};

TEST_F(ExportServiceTest, ScoresHaveTwoDecimalsAndAFullStopInEveryLocale)
{
    const ScopedCLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.isSet()) << "the locale de_DE.UTF-8 is not generated on this machine";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 0.5);
    // Without this check the test could pass merely because the locale still used a full stop.
    ASSERT_STREQ(printed, "0,50");  // the C locale really uses a decimal comma now

    // The values probe rounding and size: 0.004 goes down to 0.00, 0.996 goes up to 1.00, a
    // negative score keeps its sign, and 1e20 is written out in full instead of with an exponent.
    const std::pair<double, const char *> cases[] = {
        {0.876, "(score: 0.88)"}, {1.0, "(score: 1.00)"}, {0.0, "(score: 0.00)"}, {0.004, "(score: 0.00)"},
        {0.996, "(score: 1.00)"}, {12.5, "(score: 12.50)"}, {-0.25, "(score: -0.25)"}, {1e20, "(score: 100000000000000000000.00)"},
    };
    for (const auto &[score, text] : cases) {
        const QList<ChatMessage> messages = {message(ChatMessage::MessageRole::assistant, QStringLiteral("x"),
                                                     QList<SearchResult>{SearchResult(QStringLiteral("/f"), 1, {}, score)},
                                                     "2026-01-02T03:05:00Z")};
        const QString document = service.exportThreadAsMarkdown(thread(QStringLiteral("t"), std::nullopt), messages);
        EXPECT_TRUE(document.contains(QStringLiteral("1. `/f` ") + QString::fromLatin1(text))) << score << "\n"
                                                                                               << document.toStdString();
    }
}

TEST(ExportDates, MediumDateAndShortTimeInTheUsersLocaleAndZone)
{
    // The tests run with the locale en_US and the time zone UTC.
    const QString text = ExportService::formatExportDate(at("2026-01-02T03:04:05Z"));
    // Only parts of the text are checked, since the separators and the AM/PM form come from Qt's
    // locale data and can differ between Qt releases.
    EXPECT_TRUE(text.contains(QStringLiteral("Jan 2, 2026"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("3:04"))) << text.toStdString();
    // The given time has 5 seconds, so ":05" would appear only if seconds were printed.
    EXPECT_FALSE(text.contains(QStringLiteral(":05"))) << text.toStdString();

    // Built without arguments so that the default date format is used instead of the fixture's ISO
    // one.
    const ExportService service;
    // Created after the service, which shows that the time is read during the export and not when
    // the service is constructed.
    const ManualClock clock(at("2026-03-04T05:06:00Z"));
    const QString document = service.exportThreadAsMarkdown(thread(QStringLiteral("t"), std::nullopt), {});
    EXPECT_TRUE(document.startsWith(QStringLiteral("# t\n\n**Created:** ") + text + u'\n')) << document.toStdString();
    EXPECT_TRUE(document.contains(QStringLiteral("*Exported from VexTalk on Mar 4, 2026, 5:06"))) << document.toStdString();
}

class ExportSaveTest : public ExportServiceTest {
protected:
    QTemporaryDir folder;
    LogCapture logs;
    // The accented letters and the emoji take two and four bytes in UTF-8, so a save in another
    // encoding would not match.
    const QString document = QStringLiteral("# Ünïcode 🤖\n\nline\n");

    // Opens the dialog, checks that nothing has happened before it is answered, answers it
    // and waits until the save has run.
    void saveAnswering(QStringList answer, const QString &suggestedName = QStringLiteral("chat.md"))
    {
        service.saveMarkdownFile(document, suggestedName);
        // Exactly one dialog is waiting, and the service must have returned without an answer to
        // it.
        ASSERT_EQ(dialogs.open(), 1);
        EXPECT_TRUE(notifier.sent.isEmpty());
        EXPECT_TRUE(logs.records(kLabel, LogLevel::Trace).isEmpty());
        // An empty list stands for a cancelled dialog.
        dialogs.answer(std::move(answer));
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.open() == 0; }, 5000));
    }
    [[nodiscard]] QString path(const QString &name) const { return folder.filePath(name); }
    static QByteArray contents(const QString &file)
    {
        QFile in(file);
        // The marker text keeps a file that cannot be opened distinct from an empty one.
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<unreadable>");
    }
};

TEST_F(ExportSaveTest, TheDialogAsksWithTitleFiltersAndTheNameAsGiven)
{
    // Cancelled on purpose, as only the request matters here. Spaces and parentheses in the name
    // must reach the dialog unchanged.
    saveAnswering({}, QStringLiteral("Release notes (draft).md"));
    ASSERT_EQ(dialogs.requests.size(), 1);
    const FileDialogOptions &asked = dialogs.requests[0];
    EXPECT_EQ(asked.title, QStringLiteral("Export as Markdown"));
    EXPECT_EQ(asked.nameFilters, QStringList({QStringLiteral("Markdown (*.md)"), QStringLiteral("Text (*.txt)")}));
    EXPECT_EQ(asked.suggestedName, QStringLiteral("Release notes (draft).md"));
}

TEST_F(ExportSaveTest, AcceptedPathGetsTheDocumentInUtf8AndOneNotification)
{
    const QString chosen = path(QStringLiteral("chat.md"));
    saveAnswering({chosen});
    EXPECT_EQ(contents(chosen), document.toUtf8());
    ASSERT_EQ(notifier.sent.size(), 1);
    EXPECT_EQ(notifier.sent[0].summary, QStringLiteral("Export Successful"));
    EXPECT_EQ(notifier.sent[0].body, QStringLiteral("Saved to chat.md"));
    EXPECT_EQ(notifier.sent[0].sound, NotificationSound::Default);
    EXPECT_TRUE(logs.contains(kLabel, LogLevel::Info, QStringLiteral("Exported to: ") + chosen));
    // Hidden files are listed as well, so a temporary file left beside the document would be
    // noticed.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chat.md")});
}

TEST_F(ExportSaveTest, AnExistingFileIsReplacedAndALinkIsFollowed)
{
    const QString target = path(QStringLiteral("target.md"));
    const QString link = path(QStringLiteral("link.md"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Longer than the new document, so a write that did not cut the file off would leave its
        // tail behind.
        old.write("a longer older text that must be gone completely\n");
    }
    ASSERT_TRUE(QFile::link(target, link));
    saveAnswering({link});
    EXPECT_EQ(contents(target), document.toUtf8());
    // Replacing the chosen path itself would have turned the link into a regular file and left the
    // target with its old text.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    ASSERT_EQ(notifier.sent.size(), 1);
    // The notification names the file the user picked, not the one the link leads to.
    EXPECT_EQ(notifier.sent[0].body, QStringLiteral("Saved to link.md"));
}

TEST_F(ExportSaveTest, AFailedWriteIsLoggedAndNotifiedWithoutSound)
{
    const QString notAFolder = path(QStringLiteral("plain-file"));
    {
        QFile file(notAFolder);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The path runs through a regular file, so it cannot be opened even with full permissions.
    const QString chosen = notAFolder + QStringLiteral("/chat.md");
    saveAnswering({chosen});
    EXPECT_FALSE(QFileInfo::exists(chosen));
    ASSERT_EQ(notifier.sent.size(), 1);
    EXPECT_EQ(notifier.sent[0].summary, QStringLiteral("Export Error"));
    EXPECT_TRUE(notifier.sent[0].body.startsWith(QStringLiteral("Failed to save file: "))) << notifier.sent[0].body.toStdString();
    EXPECT_TRUE(notifier.sent[0].body.contains(chosen)) << notifier.sent[0].body.toStdString();
    EXPECT_EQ(notifier.sent[0].sound, NotificationSound::None);
    const QList<LogRecord> errors = logs.records(kLabel, LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    // The user and the log get the same message, including the full path that failed.
    EXPECT_EQ(errors[0].text, notifier.sent[0].body);
    // Nothing but the blocking file may remain, hidden files included.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("plain-file")});
}

TEST_F(ExportSaveTest, CancelWritesLogsAndShowsNothing)
{
    // Cancelling is not an error: it must differ from a failed write by giving neither a
    // notification nor a log record.
    saveAnswering({});
    EXPECT_TRUE(notifier.sent.isEmpty());
    EXPECT_TRUE(logs.records(kLabel, LogLevel::Trace).isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(ExportSaveTest, AServiceGoneBeforeTheAnswerWritesNothing)
{
    // The test needs a service it can destroy while the dialog is open, so it does not use the
    // fixture's. The dialogs and the notifier belong to the fixture and outlive it.
    auto owned = std::make_unique<ExportService>(notifier, dialogs, &isoDate);
    owned->saveMarkdownFile(document, QStringLiteral("chat.md"));
    ASSERT_EQ(dialogs.open(), 1);
    owned.reset();
    const QString chosen = path(QStringLiteral("chat.md"));
    // The answer arrives after its service has been destroyed, so handling it must not touch the
    // service any more.
    dialogs.answer({chosen});
    // Waiting until the dialog counts as closed keeps the checks below from passing just because
    // the answer had not been handled yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.open() == 0; }, 5000));
    EXPECT_FALSE(QFileInfo::exists(chosen));
    EXPECT_TRUE(notifier.sent.isEmpty());
}

} // namespace
