// The chat window's frame under the offscreen platform, over a seeded view model: its regions,
// sheets, the tool confirmation sheet, the error banner, the sidebar button and the header.
#include "Models/JsonCoding.h"
#include "Models/SearchFilters.h"
#include "Models/ToolCall.h"
#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Services/AgentSettings.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/ToolConfirmationPresenter.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/PreviewSession.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "TestData.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The label under which the tests look for Qt's warnings in the log capture; several of them end
// by requiring that there are none.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;

// Two threads; the current one holds two messages.
const char *kConversation = R"({
  "now": "2025-03-01T14:05:00.000Z",
  "database": {
    "threads": [
      {"id": "t1", "title": "Retry policy", "isPinned": false,
       "createdAt": "2025-03-01T09:00:00.000Z", "updatedAt": "2025-03-01T13:00:00.000Z"},
      {"id": "t2", "title": "Empty", "isPinned": false,
       "createdAt": "2025-02-01T09:00:00.000Z", "updatedAt": "2025-02-01T09:00:00.000Z"}],
    "messages": [
      {"id": "m1", "threadId": "t1", "role": "user", "content": "Where is the retry policy?",
       "showResultCards": false, "createdAt": "2025-03-01T12:58:00.000Z"},
      {"id": "m2", "threadId": "t1", "role": "assistant", "content": "In src/upload/RetryPolicy.ts.",
       "showResultCards": false, "createdAt": "2025-03-01T12:59:00.000Z"}]
  },
  "viewModel": {"currentThreadId": "t1", "activeFolderPath": "/nowhere/atlas"}
})";

// Sets just the tool name and the command; the remaining fields, the id among them, keep what
// ToolCall gives them.
ToolCall shellCall(const QString &command)
{
    return ToolCall{.toolName = u"shell"_s, .arguments = {{u"command"_s, AnyCodableValue{command}}}};
}

// The coroutine runs at once up to the pending confirmation and writes the answer when it is
// resumed. Until then `answer` stays unset, which the tests tell apart from false, a denial.
// `model` and `answer` are references, so both must outlive the returned task.
QCoro::Task<> awaitConfirmation(ChatViewModel &model, ToolCall call, std::optional<bool> &answer)
{
    answer = co_await model.requestToolConfirmation(std::move(call));
}

// The stored confirmation level of `tool`, read from the defaults file itself.
QString storedLevel(const QString &tool)
{
    // A second store on the same path reads what has reached the disk, not what the shared store
    // holds in memory.
    const DefaultsStore reread(DefaultsStore::shared().filePath());
    const auto data = reread.dataValue(u"agent_tool_confirmations"_s);
    if (!data)
        return {};
    const Json levels = parseJson(*data);
    // A tool without an entry gives an empty string, the same as a file without the key, so a
    // missing level cannot pass for a stored one.
    return levels.contains(tool.toStdString()) ? QString::fromStdString(levels[tool.toStdString()].get<std::string>())
                                               : QString();
}

class ChatWindowViewTest : public ::testing::Test {
protected:
    // The process's shared settings pick their file when first used: before any preview session,
    // whose home is removed when its window closes.
    static void SetUpTestSuite() { (void)AgentSettings::shared(); }

    // The window's view over `seed`; `properties` are the root's further initial properties.
    void open(const char *seed = kConversation, const QVariantMap &properties = {}, QSize size = QSize(1000, 600))
    {
        m_window.reset();  // one session at a time
        addVexTalkImportPath(m_engine);
        QString error;
        // The seed is bare JSON and parseFixture takes it under a "seed" key, hence the wrapping.
        // The properties are set on the parsed fixture afterwards, which lets them carry values
        // such as QUrl that JSON has no type for.
        std::optional<PreviewFixture> fixture =
            PreviewRegistry::parseFixture(u"{\"seed\": %1}"_s.arg(QString::fromUtf8(seed)).toUtf8(), &error);
        ASSERT_TRUE(fixture) << error.toStdString();
        fixture->properties = properties;
        QStringList errors;
        m_window = PreviewRenderer::createFromFixture(
            m_engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/ChatWindowView.qml"_s), *fixture, size,
            &errors);
        ASSERT_TRUE(m_window) << errors.join(u'\n').toStdString();
        // The Escape tests send key events, and shortcuts respond in the active window, so the
        // window must be exposed and active before a test goes on.
        m_window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // The view model belongs to the session of the current window. A reference kept across another
    // open() would point into the session that open() ended.
    [[nodiscard]] ChatViewModel &model() const { return *PreviewRenderer::session(*m_window)->viewModel(); }
    [[nodiscard]] ChatWindowState &state() const { return *PreviewRenderer::session(*m_window)->windowState(); }
    [[nodiscard]] QQuickItem *named(const QString &name) const { return findNamed(*m_window, name); }

    void click(const QString &text)
    {
        // The text may also be the name of a button that shows an icon, as with "Search Filters".
        // A test that needs a key modifier, or the button itself afterwards, calls clickItem
        // directly and settles on its own.
        QQuickItem *button = findButton(*m_window, text);
        ASSERT_TRUE(button) << text.toStdString();
        clickItem(*m_window, button);
        settle();
    }

    // Lets posted work run and the window draw.
    void settle()
    {
        QCoreApplication::processEvents();
        (void)m_window->grabWindow();
        // Drawing can queue work of its own, which this second pass delivers before the caller
        // looks at the items.
        QCoreApplication::processEvents();
    }

    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*m_window); }

    LogCapture m_capture;
    QQmlEngine m_engine;
    // Declared after the engine and therefore destroyed before it, since the window's items were
    // created by that engine. The log capture, declared first, outlives both.
    std::unique_ptr<QQuickWindow> m_window;
};

TEST_F(ChatWindowViewTest, TheContentShowsTheMessagesOfTheCurrentThreadAndNothingWithoutThem)
{
    open();
    EXPECT_TRUE(named(u"messageList"_s));
    EXPECT_TRUE(texts().contains(u"Where is the retry policy?"_s));
    // The seed gives t2 no messages. The list item has to be gone altogether, not merely empty.
    model().selectThread(u"t2"_s);
    settle();
    EXPECT_FALSE(named(u"messageList"_s));  // the empty state, once it exists, goes here
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

TEST_F(ChatWindowViewTest, EveryFlagOpensItsSheetWhileItExistsAndClosingClearsIt)
{
    const QUrl standIn = QUrl::fromLocalFile(testDataPath(u"qml/StandInSheet.qml"));
    const QStringList flags{u"showSettings"_s, u"showPromptsLibrary"_s, u"showAdvancedSearch"_s, u"showSavedQueries"_s};
    for (const QString &flag : flags) {
        SCOPED_TRACE(flag.toStdString());
        // Gives a view to one flag alone. The window is opened anew for the next flag, so a pass
        // starts with all flags as the seed leaves them.
        open(kConversation, {{u"sheetViews"_s, QVariantMap{{flag, standIn}}}});
        const QByteArray name = flag.toUtf8();
        // The others have no view: their flags show nothing.
        for (const QString &other : flags) {
            if (other == flag)
                continue;
            state().setProperty(other.toUtf8().constData(), true);
            settle();
            EXPECT_FALSE(named(u"standInSheet"_s));
            // presentingSheet follows what is shown and not the flag: here the flag is true and
            // the answer is still false.
            EXPECT_FALSE(state().presentingSheet());
            state().setProperty(other.toUtf8().constData(), false);
        }
        // Both ways of closing are tried in the same window, so the second round also shows that a
        // sheet can be opened again after it was closed.
        for (const bool byEscape : {false, true}) {
            state().setProperty(name.constData(), true);
            settle();
            ASSERT_TRUE(named(u"standInSheet"_s));
            EXPECT_TRUE(state().presentingSheet());
            if (byEscape)
                QTest::keyClick(m_window.get(), Qt::Key_Escape);
            else
                click(u"Done"_s);
            settle();
            // Closing has to write false back to the flag. If it stayed true, setting it to true
            // in the next round would be no change.
            EXPECT_FALSE(state().property(name.constData()).toBool());
            EXPECT_FALSE(named(u"standInSheet"_s));
            EXPECT_FALSE(state().presentingSheet());
        }
    }
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

TEST_F(ChatWindowViewTest, ChoosingAPromptReplacesTheTypedInput)
{
    const QUrl standIn = QUrl::fromLocalFile(testDataPath(u"qml/StandInSheet.qml"));
    open(kConversation, {{u"sheetViews"_s, QVariantMap{{u"showPromptsLibrary"_s, standIn}}}});
    // Typed first, so that the comparison below tells replacing from appending: the result must
    // hold nothing of "half a question".
    model().setInputText(u"half a question"_s);
    state().setShowPromptsLibrary(true);
    settle();
    click(u"Use prompt"_s);
    EXPECT_EQ(model().inputText(), u"Summarise the changes");
    EXPECT_FALSE(state().showPromptsLibrary());
}

TEST_F(ChatWindowViewTest, PostingOpenSettingsSetsTheFlag)
{
    open();
    ASSERT_FALSE(state().showSettings());
    AppEvents::shared().post(u"openSettings"_s);
    // Checked without settling, so the flag must be set within the post() call itself.
    EXPECT_TRUE(state().showSettings());
}

TEST_F(ChatWindowViewTest, APendingCallShowsAFreshSheetThatAnswersForItsOwnCall)
{
    // The settings are shared by the whole process and outlive a test. Starting from `always`
    // ensures that the "Never" read back further down comes from the box ticked here.
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, u"shell"_s);
    open();
    std::optional<bool> first;
    auto firstRequest = awaitConfirmation(model(), shellCall(u"ls"_s), first);
    settle();
    auto *presenter = m_window->findChild<ToolConfirmationPresenter *>();
    ASSERT_TRUE(presenter);
    EXPECT_EQ(presenter->toolName(), u"shell");
    EXPECT_FALSE(presenter->dontAskAgain());
    EXPECT_TRUE(state().presentingSheet());
    // Ticks the box on the first sheet without answering. The sheet that replaces it must start
    // unticked, so the choice cannot carry over to a call it was not made for.
    click(u"Don't ask again for this tool"_s);
    EXPECT_TRUE(presenter->dontAskAgain());

    // A second call replaces the first (which is denied by the view model) with a new sheet.
    std::optional<bool> second;
    // The model holds one pending call at a time: this request resolves the first as false, while
    // its own answer must still be unset after the old sheet has gone.
    auto secondRequest = awaitConfirmation(model(), shellCall(u"pwd"_s), second);
    settle();
    settle();
    EXPECT_EQ(first, false);
    EXPECT_FALSE(second);  // the replaced sheet, going away, denied nothing else
    ASSERT_TRUE(model().hasPendingToolConfirmation());
    presenter = nullptr;
    // The old sheet's presenter may still be among the window's children, so the right one is
    // picked by the id of the pending call and not by being found first.
    for (auto *candidate : m_window->findChildren<ToolConfirmationPresenter *>()) {
        if (candidate->toolCallMap().value(u"id"_s) == model().pendingToolConfirmation()->id)
            presenter = candidate;
    }
    ASSERT_TRUE(presenter);
    EXPECT_FALSE(presenter->dontAskAgain());

    click(u"Don't ask again for this tool"_s);
    click(u"Allow"_s);
    EXPECT_EQ(second, true);
    EXPECT_FALSE(model().hasPendingToolConfirmation());
    settle();
    EXPECT_FALSE(state().presentingSheet());
    // "Never" is the level that ticking the box and then allowing leaves in the file: never ask
    // again for this tool.
    EXPECT_EQ(storedLevel(u"shell"_s), u"Never");

    std::optional<bool> third;
    // The stored "Never" does not silence this request. The test calls requestToolConfirmation
    // directly and still expects a sheet with a Deny button.
    auto thirdRequest = awaitConfirmation(model(), shellCall(u"rm -rf build"_s), third);
    settle();
    click(u"Deny"_s);
    EXPECT_EQ(third, false);
    EXPECT_FALSE(model().hasPendingToolConfirmation());
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

// The conversation of kConversation over `folder`, with more state in `viewModel` ("key": value
// pairs) and `window`.
QByteArray conversationIn(const QString &folder, const QString &viewModel = {}, const QString &window = {})
{
    // Works on the text of the seed, not on parsed JSON. The search string must match the line in
    // kConversation exactly, since a replace that finds nothing leaves the seed as it was without
    // an error. `folder` goes in unescaped, so it must not contain quotes or backslashes. For
    // "/a/b" the line becomes "activeFolderPath": "/a/b".
    QString seed = QString::fromUtf8(kConversation);
    seed.replace(u"\"activeFolderPath\": \"/nowhere/atlas\""_s,
                 u"\"activeFolderPath\": \"%1\"%2"_s.arg(folder, viewModel.isEmpty() ? QString() : u", "_s + viewModel));
    if (!window.isEmpty())
        seed.insert(seed.lastIndexOf(u'}'), u", \"window\": {"_s + window + u'}');
    return seed.toUtf8();
}

TEST_F(ChatWindowViewTest, TheBannerShowsTheErrorAndEscapeOrItsButtonClearsIt)
{
    open();
    EXPECT_FALSE(named(u"errorText"_s));
    // Two rounds in one window, so the banner must also come back after it has slid away once.
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "Escape" : "button");
        // The tags show whether the message is displayed as it is: read as rich text they would
        // vanish and make the name bold, so the checks ask for the full text and the plain format.
        model().setErrorMessage(u"Could not reach <b>Ollama</b>"_s);
        // It slides in; the button is hit once it is in place.
        ASSERT_TRUE(QTest::qWaitFor([&] { return named(u"errorBanner"_s) && named(u"errorBanner"_s)->property("presence").toReal() == 1.0; }, 10000));
        QQuickItem *text = named(u"errorText"_s);
        EXPECT_EQ(text->property("text").toString(), u"Could not reach <b>Ollama</b>");
        EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));
        if (byEscape) {
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
        } else {
            // Looked up after the wait, because a click goes to the place where the button is at
            // that moment.
            QQuickItem *dismiss = findButton(*m_window, u"Dismiss"_s);
            ASSERT_TRUE(dismiss);
            clickItem(*m_window, dismiss);
        }
        settle();
        EXPECT_EQ(model().errorMessageText(), QString());
        // It slides away with its text still shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !named(u"errorText"_s); }, 10000));
    }
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

TEST_F(ChatWindowViewTest, WithTheConfirmationSheetOpenEscapeDeniesTheCallAndLeavesTheBanner)
{
    AgentSettings::shared().setConfirmationLevel(ToolConfirmationLevel::always, u"shell"_s);
    open();
    // With the banner and the sheet both there, one key has two possible receivers. The first
    // Escape must reach the sheet alone, which is why the message is checked to be unchanged after
    // it.
    model().setErrorMessage(u"Something failed"_s);
    std::optional<bool> answer;
    auto request = awaitConfirmation(model(), shellCall(u"ls"_s), answer);
    settle();
    ASSERT_TRUE(state().presentingSheet());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(answer, false);
    EXPECT_EQ(model().errorMessageText(), u"Something failed");
    ASSERT_TRUE(QTest::qWaitFor([&] { return named(u"errorText"_s); }, 10000));
    // With the sheet gone, Escape is the banner's again.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    EXPECT_EQ(model().errorMessageText(), QString());
}

TEST_F(ChatWindowViewTest, TheSidebarButtonTogglesTheSidebarAndATurnedOnSidebarIsNew)
{
    open();
    QQuickItem *pane = named(u"sidebarPane"_s);
    ASSERT_TRUE(pane);
    // A QPointer turns null when its object is destroyed. That lets the check after hiding tell a
    // destroyed sidebar from one that is merely invisible.
    const QPointer<QQuickItem> firstContent = pane->property("item").value<QQuickItem *>();
    ASSERT_TRUE(firstContent);
    QQuickItem *button = named(u"sidebarButton"_s);
    ASSERT_TRUE(button);
    EXPECT_EQ(accessibleName(button), u"Hide Sidebar");
    EXPECT_EQ(button->property("help").toString(), u"Hide Sidebar");

    clickItem(*m_window, button);
    EXPECT_FALSE(state().showSidebar());
    EXPECT_EQ(accessibleName(button), u"Show Sidebar");
    // The flag and the button's name change at once, but the pane takes time to go, so its absence
    // is waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !named(u"sidebarPane"_s); }, 10000));
    EXPECT_FALSE(firstContent);  // its state went with it

    clickItem(*m_window, button);
    EXPECT_TRUE(state().showSidebar());
    EXPECT_EQ(accessibleName(button), u"Hide Sidebar");
    // The pane widens as it comes in; a width of 200 or more shows that it has really opened and
    // not just been created.
    ASSERT_TRUE(QTest::qWaitFor([&] { return named(u"sidebarPane"_s) && named(u"sidebarPane"_s)->width() >= 200; }, 10000));
    EXPECT_TRUE(named(u"sidebarPane"_s)->property("item").value<QQuickItem *>());
}

TEST_F(ChatWindowViewTest, TheHeaderShowsTheIndexStateAndReIndexesWithOrWithoutAlt)
{
    // A real folder, because the index state is read from the file system: it has no index at
    // first and gets one while the window is open.
    QTemporaryDir folder;
    open(conversationIn(folder.path()).constData());
    QStringList shown = texts();
    EXPECT_TRUE(shown.contains(QDir(folder.path()).dirName()));
    EXPECT_TRUE(shown.contains(u"Not indexed"_s));
    EXPECT_FALSE(findButton(*m_window, u"Re-index folder"_s));

    // Nothing tells the view about the new entry. The header has to notice it by itself within the
    // ten seconds and then show the re-index button that was missing before.
    QDir(folder.path()).mkdir(u".vexdig.db"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains(u"Indexed"_s); }, 10000));
    settle();  // the toolbar takes its new layout
    QQuickItem *reindex = findButton(*m_window, u"Re-index folder"_s);
    ASSERT_TRUE(reindex);
    EXPECT_TRUE(reindex->isEnabled());
    // The signal's argument tells the two clicks apart: the one with Alt, sent first, carries true
    // and the plain one false.
    QSignalSpy requests(&state(), &ChatWindowState::indexRequested);
    clickItem(*m_window, reindex, Qt::AltModifier);
    clickItem(*m_window, reindex);
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0][0].toBool(), true);
    EXPECT_EQ(requests[1][0].toBool(), false);

    // While loading, re-indexing is blocked but changing the folder is not.
    model().setIsLoading(true);
    settle();
    EXPECT_FALSE(reindex->isEnabled());
    EXPECT_TRUE(findButton(*m_window, u"Change folder"_s)->isEnabled());
}

TEST_F(ChatWindowViewTest, TheHeaderShowsTheFolderNameAfterTheLastSlash)
{
    // The name is what follows the last slash: "/a/b" gives "b", "b" without a slash is taken
    // whole, and "/a/b/" gives an empty name because nothing follows.
    const struct {
        const char *path;
        QString name;
    } cases[] = {
        {"/a/b", u"b"_s},
        {"b", u"b"_s},
        {"/a/b/", QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        open(conversationIn(QString::fromUtf8(c.path)).constData());
        QQuickItem *name = named(u"folderName"_s);
        ASSERT_TRUE(name);
        EXPECT_EQ(name->property("text").toString(), c.name);
    }
}

TEST_F(ChatWindowViewTest, TheExportItemsNeedMessagesAndSendTheirRequests)
{
    open();
    // The spies live across both passes, so their counts add up. One request each from t1 and none
    // from the empty t2 leaves 1 after either pass.
    QSignalSpy exports(&state(), &ChatWindowState::exportThreadRequested);
    QSignalSpy copies(&state(), &ChatWindowState::copyThreadRequested);
    // The menu opens in both cases; a disabled item leaves it open and sends nothing.
    const struct {
        QString thread;
        bool enabled;
        qsizetype requestsAfter;
    } passes[] = {{u"t1"_s, true, 1}, {u"t2"_s, false, 1}};
    for (const auto &pass : passes) {
        SCOPED_TRACE(pass.thread.toStdString());
        model().selectThread(pass.thread);
        settle();
        for (const QString &item : {u"Export as Markdown"_s, u"Copy to Clipboard"_s}) {
            SCOPED_TRACE(item.toStdString());
            // Choosing an enabled entry closes the menu, so it is opened again for the second
            // entry. In the t2 pass the disabled entry leaves it open, and pressing Export again
            // is skipped.
            if (!state().presentingSheet()) {
                QQuickItem *button = findButton(*m_window, u"Export"_s);
                ASSERT_TRUE(button);
                clickItem(*m_window, button);
                settle();
                EXPECT_TRUE(state().presentingSheet());  // a popover of the window
            }
            QQuickItem *entry = findButton(*m_window, item);
            ASSERT_TRUE(entry);
            EXPECT_EQ(entry->isEnabled(), pass.enabled);
            clickItem(*m_window, entry);
            settle();
        }
        EXPECT_EQ(exports.size(), pass.requestsAfter);
        EXPECT_EQ(copies.size(), pass.requestsAfter);
    }
}

TEST_F(ChatWindowViewTest, TheStatusDotFollowsAvailabilityOnlyInChatMode)
{
    open();
    // Looked up afresh on every call, because the dot goes away in search mode and a kept pointer
    // would not survive that.
    const auto dot = [&]() -> QQuickItem * { return named(u"statusDot"_s); };
    for (const bool available : {true, false}) {
        SCOPED_TRACE(available);
        model().setOllamaAvailable(available);
        settle();
        ASSERT_TRUE(dot());
        // Evaluates the theme colour in the dot's own QML context, so the test follows the theme
        // instead of repeating colour values: green when available, orange when not.
        QQmlExpression themeColour(qmlContext(dot()), dot(), available ? u"Theme.green"_s : u"Theme.orange"_s);
        const QColor expected = themeColour.evaluate().value<QColor>();
        ASSERT_TRUE(expected.isValid());
        EXPECT_EQ(dot()->property("color").value<QColor>(), expected);
    }
    model().setSearchMode(SearchMode::search);
    settle();
    EXPECT_FALSE(dot());
    click(u"Chat"_s);
    EXPECT_EQ(model().searchMode(), SearchMode::chat);
    EXPECT_TRUE(dot());
}

TEST_F(ChatWindowViewTest, TheFiltersHelpSaysActiveExactlyWhileAFilterIsSet)
{
    open();
    // Reads the current value on every call. The accessible name is checked beside it through
    // findButton, as both have to change together.
    const auto help = [&] { return named(u"filtersButton"_s)->property("help").toString(); };
    EXPECT_EQ(help(), u"Search Filters");
    EXPECT_TRUE(findButton(*m_window, u"Search Filters"_s));
    // One field is enough to count as an active filter. A default SearchFilters, set further down,
    // counts as none.
    model().setSearchFilters(SearchFilters{.pathPattern = u"src"_s});
    settle();
    EXPECT_EQ(help(), u"Search Filters (Active)");
    EXPECT_TRUE(findButton(*m_window, u"Search Filters (Active)"_s));
    model().setSearchFilters(SearchFilters{});
    settle();
    EXPECT_EQ(help(), u"Search Filters");
}

TEST_F(ChatWindowViewTest, TheHeaderButtonsSetTheirFlags)
{
    const struct {
        QString help;
        const char *flag;
    } buttons[] = {
        {u"Change folder"_s, "showingFolderPicker"},
        {u"History & Saved"_s, "showSavedQueries"},
        {u"Search Filters"_s, "showAdvancedSearch"},
        {u"Settings"_s, "showSettings"},
    };
    open();
    for (const auto &button : buttons) {
        SCOPED_TRACE(button.flag);
        // Finds the button by its help text; what it opens is judged by the flag alone.
        click(button.help);
        EXPECT_TRUE(state().property(button.flag).toBool());
        // Put back before the next button, so that what this flag opens does not stand in the way
        // of the following click.
        state().setProperty(button.flag, false);
    }
}

// A file manager's drag of one file: its URL and, beside it, its path as plain text.
std::unique_ptr<QMimeData> fileManagerDrag(const QString &path)
{
    // The caller keeps ownership. The drag events hold a bare pointer to the data, so it must
    // outlive them.
    auto data = std::make_unique<QMimeData>();
    data->setUrls({QUrl::fromLocalFile(path)});
    data->setText(path);
    return data;
}

TEST_F(ChatWindowViewTest, ADragOverTheChatColumnShowsTheOverlayAndItsDropIsAttached)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    const QString notes = files.filePath(u"notes.txt"_s);
    {
        // The inner block closes the file, so its content is written out before the drop hands
        // over its path.
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("retry twice\n");
    }
    open();
    const QString folderBefore = model().activeFolderPath();
    QQuickItem *column = named(u"chatColumn"_s);
    QQuickItem *sidebar = named(u"sidebarPane"_s);
    ASSERT_TRUE(column);
    ASSERT_TRUE(sidebar);
    const auto centreOf = [](QQuickItem *item) {
        // The events are sent to the window itself, so the centre is converted from the item's own
        // coordinates to the scene's.
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    };
    const auto overlayShown = [&] { return texts().contains(u"Drop files here"_s); };
    const std::unique_ptr<QMimeData> data = fileManagerDrag(notes);

    // Over the sidebar the column's target is not involved.
    QDragEnterEvent overSidebar(centreOf(sidebar), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &overSidebar);
    settle();
    EXPECT_FALSE(state().isDraggingOver());
    QDragLeaveEvent leave;
    // Ends the first drag, so the next enter event begins a new one and is not taken as a move
    // from the sidebar.
    QCoreApplication::sendEvent(m_window.get(), &leave);

    QDragEnterEvent enter(centreOf(column), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    settle();
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(state().isDraggingOver());
    // The overlay fades in, so it is waited for. Settling inside the condition draws a frame per
    // try, which keeps the animation moving.
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return overlayShown(); }, 5000));

    QDropEvent drop(QPointF(centreOf(column)), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &drop);
    settle();
    EXPECT_TRUE(drop.isAccepted());
    // The attachment must be the one file, named by its local path as it was before it became a
    // URL.
    ASSERT_EQ(model().attachedFiles().size(), 1);
    EXPECT_EQ(model().attachedFiles()[0].path, notes);
    EXPECT_EQ(model().inputText(), u"");  // the path's text beside the URL is not taken
    // Not the window's folder target: the folder stays, nothing is indexed.
    EXPECT_EQ(model().activeFolderPath(), folderBefore);
    EXPECT_FALSE(model().indexingProgress());
    EXPECT_FALSE(state().isDraggingOver());
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return !overlayShown(); }, 5000));

    // A folder dropped on the column becomes the working folder without the window's
    // indexing run.
    auto folder = std::make_unique<QMimeData>();
    folder->setUrls({QUrl::fromLocalFile(files.path())});
    QDragEnterEvent enterFolder(centreOf(column), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enterFolder);
    // Sent right after the enter event, without settling: the drop has to work even if the overlay
    // was never drawn.
    QDropEvent dropFolder(QPointF(centreOf(column)), Qt::CopyAction, folder.get(), Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &dropFolder);
    settle();
    EXPECT_EQ(model().activeFolderPath(), files.path());
    // With neither loading nor progress, no indexing run has started, although the working folder
    // did change.
    EXPECT_FALSE(model().isLoading());
    EXPECT_FALSE(model().indexingProgress());
    EXPECT_TRUE(m_capture.records(kQtLabel, LogLevel::Warning).isEmpty());
}

TEST_F(ChatWindowViewTest, TheOverlayFadesInAndOutWithTheDragState)
{
    open();
    // The slot stays while its content may come and go. Its "item" is compared again at the end to
    // show that the overlay was hidden and not replaced.
    QQuickItem *slot = findNamed(m_window->contentItem(), u"dropOverlaySlot"_s);
    ASSERT_TRUE(slot);
    QQuickItem *overlay = qvariant_cast<QQuickItem *>(slot->property("item"));
    ASSERT_TRUE(overlay);
    EXPECT_FALSE(overlay->isVisible());
    state().setIsDraggingOver(true);
    // Waits for full opacity, the end of the fade; being visible alone would already hold while it
    // is still faint.
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return overlay->isVisible() && overlay->opacity() == 1.0; }, 5000));
    EXPECT_TRUE(texts().contains(u"Add files to your message"_s));
    state().setIsDraggingOver(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return !overlay->isVisible(); }, 5000));
    // The same view faded out (one that is destroyed cannot fade).
    EXPECT_EQ(qvariant_cast<QQuickItem *>(slot->property("item")), overlay);
}

} // namespace
