// The preview seeds: what a bad seed reports, and the world a good one makes for its view.
#include "Models/JsonCoding.h"
#include "Services/AISettings.h"
#include "Services/ChatDatabase.h"
#include "Utilities/Clock.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/PreviewSession.h"
#include "Views/QmlModule.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimeZone>

#include "test_support/scoped_env.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The thread that several seeds share. Its id is the one kMessage refers to and the one seeds name
// as currentThreadId.
const char *kThread = R"({"id": "t1", "title": "Parser questions", "folderPath": "/work/atlas", "isPinned": true,
                          "createdAt": "2025-03-01T09:00:00.000Z", "updatedAt": "2025-03-01T10:30:00.000Z"})";
// Belongs to thread "t1", so it shows in the message list only when that thread is seeded and
// current.
const char *kMessage = R"({"id": "m1", "threadId": "t1", "role": "user", "content": "Where is the parser?",
                           "showResultCards": false, "createdAt": "2025-03-01T10:29:00.000Z"})";

// Parses a fixture that is expected to be good. On failure the test is marked failed with the
// parser's message, and a default fixture is returned so that the caller need not handle an empty
// optional.
PreviewFixture fixture(const QString &json)
{
    QString error;
    std::optional<PreviewFixture> parsed = PreviewRegistry::parseFixture(json.toUtf8(), &error);
    EXPECT_TRUE(parsed) << error.toStdString();
    return parsed.value_or(PreviewFixture());
}

// A seeded message list, made and kept for the test.
class SeededView {
public:
    // Wraps the bare seed object as {"seed": ...} and loads the message list over it. If loading
    // fails the test is marked failed and the window stays null, so callers check session() before
    // anything else.
    explicit SeededView(const QString &seed)
    {
        addVexTalkImportPath(m_engine);
        QStringList errors;
        m_window = PreviewRenderer::createFromFixture(
            m_engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/MessageListView.qml"_s),
            fixture(u"{\"seed\": "_s + seed + u'}'), QSize(600, 400), &errors);
        EXPECT_TRUE(m_window) << errors.join(u'\n').toStdString();
    }

    // Null when the window was not created or has been closed.
    [[nodiscard]] PreviewSession *session() const { return m_window ? PreviewRenderer::session(*m_window) : nullptr; }
    // Needs a live session: it dereferences without a check, and the reference is good only until
    // close().
    [[nodiscard]] ChatViewModel &model() const { return *session()->viewModel(); }
    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*m_window); }
    // Destroys the window, and with it the world the seed made; the engine stays until the object
    // goes.
    void close() { m_window.reset(); }

private:
    // Declared before the window, so it is destroyed after it.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
};

TEST(PreviewSeed, ABadSeedNamesTheFieldThatFails)
{
    // Each seed has one bad entry and the path at which the parser must stop. Members are joined
    // with dots and array elements carry their index, as in seed.database.threads[0].title for a
    // thread without a title. The path "~/a/../../b" is refused because it leaves the home folder:
    // "~/a/.." is the home itself and the next ".." is its parent.
    const struct {
        const char *seed;
        const char *field;
    } cases[] = {
        {R"([])", "seed"},
        {R"({"colour": 1})", "seed.colour"},
        {R"({"now": "yesterday"})", "seed.now"},
        {R"({"timeZone": "Mars/Olympus_Mons"})", "seed.timeZone"},
        {R"({"defaults": {"ai_streaming": null, "ai_model": "x"}})", "seed.defaults.ai_streaming"},
        {R"({"defaults": {"blob": {"$data": "not base64!"}}})", "seed.defaults.blob"},
        {R"({"secrets": {"OpenAI": 5}})", "seed.secrets.OpenAI"},
        {R"({"database": {"threads": [{"id": "t1"}]}})", "seed.database.threads[0].title"},
        {R"({"database": {"messages": [{"id": "m1", "threadId": "t1", "role": "robot", "content": "",
             "showResultCards": false, "createdAt": "2025-03-01T10:29:00.000Z"}]}})",
         "seed.database.messages[0].role"},
        {R"({"viewModel": "yes"})", "seed.viewModel"},
        {R"({"viewModel": {"searchMode": "Chatty"}})", "seed.viewModel.searchMode"},
        {R"({"viewModel": {"colour": "red"}})", "seed.viewModel.colour"},
        {R"({"viewModel": {"indexingProgress": {"phase": "thinking", "message": "x"}}})",
         "seed.viewModel.indexingProgress.phase"},
        {R"({"viewModel": {"pendingToolConfirmation": {"toolName": "shell"}}})", "seed.viewModel.pendingToolConfirmation.id"},
        {R"({"window": {"showNothing": true}})", "seed.window.showNothing"},
        {R"({"window": {"showSidebar": "no"}})", "seed.window.showSidebar"},
        {R"({"window": {"presentingSheet": 1}})", "seed.window.presentingSheet"},
        {R"({"folders": [{"path": "/etc"}]})", "seed.folders[0].path"},
        {R"({"folders": [{"path": "~/a/../../b"}]})", "seed.folders[0].path"},
        {R"({"folders": [{"path": "~/a", "indexed": "yes"}]})", "seed.folders[0].indexed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed);
        QString error;
        EXPECT_FALSE(PreviewRegistry::parseFixture(u"{\"seed\": %1}"_s.arg(QString::fromUtf8(c.seed)).toUtf8(), &error));
        // The colon after the path makes the match exact: an error starting
        // "seed.window.showSidebar: " would not pass for a case that expects "seed.window".
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.field) + u": "_s)) << error.toStdString();
    }
}

// The same check through the command line program: the seed's error must come out on standard
// error behind the path of the fixture file, with exit code 2.
TEST(PreviewSeed, TheToolReportsABadSeedAsAUsageErrorNamingTheFixture)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bad.json"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"seed": {"window": {"showSidebar": "no"}}})");
    // Closed before the program starts, so that the whole text is on disk when the other process
    // reads it.
    file.close();
    QProcess tool;
    tool.start(QString::fromUtf8(VEXTALK_DEV_PROGRAM),
               {u"preview"_s, u"--view"_s, u"ChatWindowView"_s, u"--fixture"_s, path, u"--dump-texts"_s});
    // The limit is in milliseconds, so a tool that hangs fails the test after 60 seconds.
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 2);
    const QString error = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_TRUE(error.contains(path + u": seed.window.showSidebar: "_s)) << error.toStdString();
}

TEST(PreviewSeed, TheToolSeedsTheFoldersAndTheStoreOfTheRealProgram)
{
    QTemporaryDir home;
    QProcess tool;
    // The child gets a copy of this process's environment with its home, configuration and data
    // folders moved below the temporary folder, so what it seeds lands there and is removed with
    // it. This process's own variables are not changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u".config"_s));
    environment.insert(u"XDG_DATA_HOME"_s, home.filePath(u".local/share"_s));
    // Lets the child run where there is no display.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    tool.setProcessEnvironment(environment);
    tool.start(QString::fromUtf8(VEXTALK_DEV_PROGRAM),
               {u"seed"_s, u"--fixture"_s, u":/qt/qml/VexTalk/Views/Previews/ChatWindowView-conversation.json"_s});
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    // The index of a seeded folder is itself a folder, hence isDir() and not a plain check that it
    // exists.
    EXPECT_TRUE(QFileInfo(home.filePath(u"Projects/atlas/.vexdig.db"_s)).isDir());
    // Points this process at the data folder the child wrote to. It has to come before the
    // ChatDatabase below, which is given no path and so must find the store through the
    // environment.
    const test_support::ScopedEnv data("XDG_DATA_HOME", home.filePath(u".local/share"_s).toStdString());
    ChatDatabase database;
    EXPECT_EQ(database.getAllThreads().size(), 2);
    EXPECT_EQ(database.getMessages(u"thread-retry"_s).size(), 4);
}

TEST(PreviewSeed, SeededRecordsReachTheViewModelWithTheirTimes)
{
    // Both records go in with one call of arg(), which replaces the two markers in a single pass,
    // so a percent sign inside a record would not be taken for a marker.
    SeededView view(uR"({"database": {"threads": [%1], "messages": [%2]},
                         "viewModel": {"currentThreadId": "t1"}})"_s.arg(QString::fromUtf8(kThread), QString::fromUtf8(kMessage)));
    ASSERT_TRUE(view.session());
    const ChatViewModel &model = view.model();
    ASSERT_EQ(model.threads().size(), 1);
    EXPECT_EQ(model.threads()[0].title, u"Parser questions");
    EXPECT_TRUE(model.threads()[0].isPinned);
    // Compared as points in time down to the millisecond, not as text.
    EXPECT_EQ(model.threads()[0].updatedAt, QDateTime::fromString(u"2025-03-01T10:30:00.000Z"_s, Qt::ISODateWithMs));
    ASSERT_EQ(model.messages().size(), 1);
    EXPECT_EQ(model.messages()[0].content, u"Where is the parser?");
    EXPECT_EQ(model.messages()[0].createdAt, QDateTime::fromString(u"2025-03-01T10:29:00.000Z"_s, Qt::ISODateWithMs));
    // The text is also looked for among the visible items, so the record has reached the view and
    // not the model alone.
    EXPECT_TRUE(view.texts().contains(u"Where is the parser?"_s));
}

TEST(PreviewSeed, ViewModelEntriesShowInThePublishedState)
{
    using Check = std::function<void(const ChatViewModel &)>;
    // Makes a check that reads one property by name through the meta-object, the way QML sees it.
    // The lambda copies its captures because it runs long after this call has returned; the
    // property name is a literal and outlives it.
    const auto published = [](const char *property, QVariant expected) -> Check {
        return [=](const ChatViewModel &model) { EXPECT_EQ(model.property(property), expected) << property; };
    };
    // Each row is the inside of a viewModel object, without the braces, and the check for it.
    // Simple values use published(); nested ones bring a lambda that looks into the map or the
    // list.
    const struct {
        const char *entries;
        Check check;
    } cases[] = {
        {R"("searchMode": "Search")", published("searchMode", u"Search"_s)},
        {R"("agentModeEnabled": true)", published("agentModeEnabled", true)},
        {R"("ollamaAvailable": true)", published("ollamaAvailable", true)},
        {R"("inputText": "draft")", published("inputText", u"draft"_s)},
        {R"("errorMessage": "No index yet")", published("errorMessage", u"No index yet"_s)},
        {R"("isLoading": true)", published("isLoading", true)},
        {R"("generatingMessageId": "m9")", published("generatingMessageId", u"m9"_s)},
        {R"("activeFolderPath": "/work/atlas")", published("activeFolderPath", u"/work/atlas"_s)},
        {R"("currentThreadId": "t1")", published("currentThreadId", u"t1"_s)},
        {R"("indexingPercentComplete": 0.4)", published("indexingPercentComplete", 0.4)},
        {R"("indexingProgress": {"phase": "embeddingGeneration", "message": "🧠 Embedding", "chunksCreated": 12})",
         [](const ChatViewModel &model) {
             const QVariantMap report = model.property("indexingProgress").toMap();
             EXPECT_EQ(report.value(u"phase"_s), u"embeddingGeneration"_s);
             EXPECT_EQ(report.value(u"message"_s), u"🧠 Embedding"_s);
             EXPECT_EQ(report.value(u"chunksCreated"_s).toLongLong(), 12);
             // The seed gives no filesFound, and the published map must then lack the entry
             // instead of carrying a zero.
             EXPECT_FALSE(report.contains(u"filesFound"_s));
         }},
        {R"("pendingToolConfirmation": {"id": "c1", "toolName": "shell", "arguments": {"command": "ls"},
             "status": "awaitingConfirmation", "timestamp": "2025-03-01T10:00:00.000Z"})",
         [](const ChatViewModel &model) {
             EXPECT_TRUE(model.property("hasPendingToolConfirmation").toBool());
             // The pending call is published as nested maps, so its arguments are read by a second
             // toMap().
             const QVariantMap call = model.property("pendingToolConfirmation").toMap();
             EXPECT_EQ(call.value(u"id"_s), u"c1"_s);
             EXPECT_EQ(call.value(u"arguments"_s).toMap().value(u"command"_s), u"ls"_s);
         }},
        {R"("attachedFiles": [{"id": "f1", "name": "notes.md", "path": "/work/notes.md", "size": 120,
             "mimeType": "text/markdown", "addedAt": "2025-03-01T10:00:00.000Z"}])",
         [](const ChatViewModel &model) {
             ASSERT_EQ(model.attachedFiles().size(), 1);
             EXPECT_EQ(model.attachedFiles()[0].name, u"notes.md");
         }},
        {R"("searchFilters": {"fileTypes": ["md", "py"], "pathPattern": "src"})",
         [](const ChatViewModel &model) {
             // The types are compared as a set, so their order in the seed does not matter.
             EXPECT_EQ(model.searchFilters().fileTypes, (QSet<QString>{u"md"_s, u"py"_s}));
             EXPECT_EQ(model.searchFilters().pathPattern, u"src"_s);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entries);
        // Each row gets an engine, a window and a session of its own, so no value carries over to
        // the next. The thread is part of every seed, which gives the currentThreadId row a thread
        // to refer to.
        SeededView view(uR"({"database": {"threads": [%1]}, "viewModel": {%2}})"_s.arg(QString::fromUtf8(kThread),
                                                                                        QString::fromUtf8(c.entries)));
        ASSERT_TRUE(view.session());
        c.check(view.model());
    }
}

TEST(PreviewSeed, TheSessionFixesClockZoneDefaultsKeysAndWindowAndRemovesItsFolders)
{
    // Taken before the view exists, because the session changes the variable; the end of the test
    // compares against it.
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    SeededView view(uR"({"now": "2025-03-01T14:05:09.000Z", "timeZone": "Asia/Tokyo",
                         "defaults": {"ai_provider": "OpenAI", "ai_temperature": 0.2},
                         "secrets": {"OpenAI": "sk-seeded"},
                         "folders": [{"path": "~/Projects/atlas", "indexed": true}, {"path": "~/Projects/plain"}],
                         "viewModel": {"activeFolderPath": "~/Projects/atlas"},
                         "window": {"showSidebar": false, "showSettings": true}})"_s);
    PreviewSession *session = view.session();
    ASSERT_TRUE(session);
    // The clock stands still at the seeded time, so an exact comparison is possible however long
    // the loading took.
    EXPECT_EQ(Clock::now(), QDateTime::fromString(u"2025-03-01T14:05:09.000Z"_s, Qt::ISODateWithMs));
    // Tokyo is nine hours ahead of UTC all year, so the offset is 9 * 3600 = 32400 seconds and
    // 14:05:09 UTC reads as 23:05:09 there.
    EXPECT_EQ(Clock::now().toLocalTime().offsetFromUtc(), 9 * 3600);
    EXPECT_EQ(session->settings().providerName(), u"OpenAI");
    EXPECT_DOUBLE_EQ(session->settings().temperature(), 0.2);
    EXPECT_EQ(session->settings().apiKey(), u"sk-seeded");
    EXPECT_FALSE(session->windowState()->showSidebar());
    EXPECT_TRUE(session->windowState()->showSettings());
    // Kept as a copy, since the session is gone after close() while its folder's path is still
    // needed.
    const QString home = session->homeFolder();
    EXPECT_TRUE(QString::fromUtf8(qgetenv("XDG_CONFIG_HOME")).startsWith(home));
    EXPECT_TRUE(QFile::exists(home + u"/data/com.morlenco.vextalk/chat_history.db"_s));
    // The "~" of a seeded path stands for the session's own home: "~/Projects/atlas" becomes that
    // folder plus "/Projects/atlas".
    EXPECT_EQ(view.model().activeFolderPath(), home + u"/Projects/atlas"_s);
    EXPECT_TRUE(view.model().folderIndexed());
    // A folder seeded without "indexed" is created all the same, but gets no index inside.
    EXPECT_TRUE(QFileInfo(home + u"/Projects/plain"_s).isDir());
    EXPECT_FALSE(QFileInfo::exists(home + u"/Projects/plain/.vexdig.db"_s));

    view.close();
    // Closing the view must undo all the session did to the process: its folders, the environment,
    // the clock and the time zone. Whatever stayed behind would reach the tests that run after
    // this one.
    EXPECT_FALSE(QFileInfo::exists(home));
    EXPECT_EQ(qgetenv("XDG_CONFIG_HOME"), configBefore);
    // The clock has to have left the seeded moment; the actual time is not compared.
    EXPECT_NE(Clock::now(), QDateTime::fromString(u"2025-03-01T14:05:09.000Z"_s, Qt::ISODateWithMs));
    // Expects an offset of zero once the seeded zone is dropped, so the tests have to run in a
    // zone that matches UTC.
    EXPECT_EQ(QDateTime::currentDateTime().offsetFromUtc(), 0);
}

} // namespace
