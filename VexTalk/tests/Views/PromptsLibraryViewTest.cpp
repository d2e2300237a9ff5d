// The prompt library in the chat window's view under the offscreen platform, over a seeded
// session with the built-in templates: picking a card, the search field's clear button, the
// context menu, the new-prompt form's keys and its failure line, and stored markup shown as text.
#include "Platform/Logger.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/NewPromptForm.h"
#include "ViewModels/PromptLibraryModel.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/PreviewSession.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "fakes/FakeServer.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The label of Qt's own log records, which TearDown reads.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
// The longest wait for a condition, in milliseconds. A wait ends as soon as its condition holds,
// so a passing test does not spend it.
constexpr int kWaitMs = 10000;

// The provider at `server`, and beyond the built-in templates the user's own prompts (JSON
// records), or a chat store that does not open.
QString seedWith(const FakeServer &server, const QString &prompts, bool storeOpens = true)
{
    // The second marker becomes a whole member with its trailing comma, so either form fits in
    // front of "viewModel". The inner arg() fills in the prompts first, and the outer one then
    // replaces its two markers in one pass. With storeOpens false the prompts are ignored.
    return uR"({
  "now": "2025-03-01T14:05:00.000Z",
  "defaults": {"ai_base_url": "%1"},
  %2
  "viewModel": {"activeFolderPath": "/nowhere/atlas"}
})"_s.arg(server.url(QString()).toString(),
          storeOpens ? uR"("database": {"prompts": [%1]},)"_s.arg(prompts) : u"\"chatStore\": false,"_s);
}

QString userPrompt(const QString &id, const QString &title, const QString &category = u"General"_s)
{
    // The id marker appears twice, so "P-MINE" also gives the prompt "Text of P-MINE". The values
    // go into the JSON as they are: a caller whose title holds quotes has to escape them first.
    return uR"({"id": "%1", "title": "%2", "prompt": "Text of %1", "category": "%3", "icon": "pencil",
               "isBuiltin": false, "isFavorite": false,
               "createdAt": "2025-03-01T09:00:00.000Z", "updatedAt": "2025-03-01T09:00:00.000Z"})"_s
        .arg(id, title, category);
}

// The text a built-in template should put into the input, looked up by title so that the tests do
// not repeat it. Empty when no template has that title.
QString builtinPrompt(const QString &title)
{
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts()) {
        if (prompt.title == title)
            return prompt.prompt;
    }
    return {};
}

// Opens the real chat window over a seeded session and works the library as a user would, with
// mouse and keys. Each test calls openLibrary() first, since the accessors reach through the
// window's session. After each click or key the window is settled; what may take longer is awaited
// with waitFor(). An open library or form is recognised by library() or form() not being null.
class PromptsLibraryViewTest : public ::testing::Test {
protected:
    LogCapture m_capture;
    // The provider's address: the view model's probes never reach a model server of the machine.
    FakeServer m_server;
    // Declared before the window and therefore destroyed after it.
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    void TearDown() override
    {
        // Reset before the log is read, so that warnings from taking the QML down count as well.
        m_window.reset();
        for (const LogRecord &record : m_capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // The chat window over `seed` with the library shown.
    void openLibrary(const QString &prompts = QString(), bool storeOpens = true)
    {
        const QString seed = seedWith(m_server, prompts, storeOpens);
        addVexTalkImportPath(m_engine);
        QString error;
        std::optional<PreviewFixture> fixture = PreviewRegistry::parseFixture(u"{\"seed\": %1}"_s.arg(seed).toUtf8(), &error);
        ASSERT_TRUE(fixture) << error.toStdString();
        QStringList errors;
        m_window = PreviewRenderer::createFromFixture(
            m_engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/ChatWindowView.qml"_s), *fixture,
            QSize(1000, 700), &errors);
        ASSERT_TRUE(m_window) << errors.join(u'\n').toStdString();
        m_window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // The window must be active before the library opens, because the search field is expected
        // to have the focus without a click.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        state().setShowPromptsLibrary(true);
        // The flag only asks for the library; its view and model are polled for until they exist.
        ASSERT_TRUE(waitFor([&] { return bool(library()); }));
        settle();
    }

    [[nodiscard]] ChatViewModel &model() const { return *PreviewRenderer::session(*m_window)->viewModel(); }
    [[nodiscard]] ChatWindowState &state() const { return *PreviewRenderer::session(*m_window)->windowState(); }
    [[nodiscard]] ChatDatabase &database() const { return PreviewRenderer::session(*m_window)->database(); }
    [[nodiscard]] QQuickItem *libraryView() const { return findNamed(m_window->contentItem(), u"promptsLibrary"_s); }
    // Null while the library is closed, so it serves both as the way to the model and as the test
    // for being open.
    [[nodiscard]] PromptLibraryModel *library() const
    {
        QQuickItem *view = libraryView();
        return view ? view->property("model").value<PromptLibraryModel *>() : nullptr;
    }
    // Null while the form is closed, in the same way.
    [[nodiscard]] NewPromptForm *form() const
    {
        QQuickItem *view = libraryView();
        return view ? view->property("newPromptForm").value<NewPromptForm *>() : nullptr;
    }
    [[nodiscard]] QQuickItem *named(const QString &name) const { return findNamed(*m_window, name); }
    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*m_window); }
    // The visible card of the template titled `title`.
    [[nodiscard]] QQuickItem *card(const QString &title) const
    {
        // There is no grid while the empty state shows, so a missing card and a missing grid both
        // give null.
        QQuickItem *grid = named(u"promptGrid"_s);
        return grid ? findItem(grid, [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickAbstractButton") && item->property("title").toString() == title;
        })
                    : nullptr;
    }
    [[nodiscard]] QQuickItem *menuItem(const QString &text) const
    {
        // Searches from the window's content item and not from the grid. Only a visible entry
        // counts, so null also means that the menu is closed.
        return findItem(m_window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickMenuItem") && item->property("text").toString() == text;
        });
    }
    // Whether `condition` comes to hold, processing events meanwhile (10 s at most).
    static bool waitFor(const std::function<bool()> &condition) { return QTest::qWaitFor(condition, kWaitMs); }
    [[nodiscard]] qsizetype storedPrompts() const { return database().getAllPrompts().size(); }
    void settle()
    {
        // Delivers what is waiting, renders a frame so that the layout is brought up to date, then
        // delivers what the frame itself gave rise to.
        QCoreApplication::processEvents();
        (void)m_window->grabWindow();
        QCoreApplication::processEvents();
    }
    // Clicks the middle of the item. The point is mapped to the scene because the event goes to
    // the window; a null item fails the test here instead of being dereferenced.
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_TRUE(item);
        QTest::mouseClick(m_window.get(), button, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle();
    }
    void clickButton(const QString &text) { click(findButton(*m_window, text)); }
    // Sends the text key by key to whatever has the focus, so callers focus the field first. Each
    // character passes through Latin-1, which limits the text to that set.
    void type(const QString &text)
    {
        for (const QChar character : text)
            QTest::keyClick(m_window.get(), character.toLatin1());
        settle();
    }
    void press(Qt::Key key)
    {
        QTest::keyClick(m_window.get(), key);
        settle();
    }
    // Opens the form; the title field has the focus.
    void openForm()
    {
        clickButton(u"New Prompt"_s);
        ASSERT_TRUE(waitFor([&] { return bool(form()); }));
        // The form exists before its title field has the focus, and a key typed in between would
        // be lost to the title, hence the second wait.
        ASSERT_TRUE(waitFor([&] { return bool(named(u"newPromptTitle"_s) && named(u"newPromptTitle"_s)->hasActiveFocus()); }));
    }
    // Needs an open form, as the button is not checked for null.
    [[nodiscard]] bool saveEnabled() const { return named(u"saveNewPrompt"_s)->isEnabled(); }
};

TEST_F(PromptsLibraryViewTest, PickingACardPutsItsPromptInPlaceOfTheTypedInputAndCloses)
{
    openLibrary();
    // Gives the input a text beforehand, so that the comparison after the pick tells replacing
    // from appending.
    model().setInputText(u"half a question"_s);
    QQuickItem *search = named(u"promptSearchField"_s);
    ASSERT_TRUE(search) << texts().join(u'|').toStdString();
    EXPECT_TRUE(search->hasActiveFocus());
    type(u"bugs"_s);
    // The search takes effect after the typing, so the count is awaited: "bugs" must leave one
    // card.
    ASSERT_TRUE(waitFor([&] { return library()->cardModel()->count() == 1; }));
    click(card(u"Find Bugs"_s));
    EXPECT_EQ(model().inputText(), builtinPrompt(u"Find Bugs"_s));
    EXPECT_FALSE(state().showPromptsLibrary());
    EXPECT_FALSE(library());
}

TEST_F(PromptsLibraryViewTest, TheClearButtonBringsTheGridBack)
{
    openLibrary();
    // The built-in templates alone; the counts of 15 and 16 in the other tests start from this
    // number.
    EXPECT_EQ(library()->cardModel()->count(), 15);
    EXPECT_FALSE(named(u"clearPromptSearch"_s));
    type(u"zzz"_s);
    // Nothing matches "zzz", so the empty state takes the place of the grid. The two are expected
    // to exclude each other, both here and after the clearing.
    ASSERT_TRUE(waitFor([&] { return bool(named(u"promptsEmptyState"_s)); }));
    EXPECT_TRUE(texts().contains(u"No prompts match \"zzz\""_s));
    EXPECT_FALSE(named(u"promptGrid"_s));
    click(named(u"clearPromptSearch"_s));
    ASSERT_TRUE(waitFor([&] { return bool(named(u"promptGrid"_s)); }));
    EXPECT_EQ(library()->searchText(), QString());
    EXPECT_EQ(library()->cardModel()->count(), 15);
    EXPECT_FALSE(named(u"promptsEmptyState"_s));
    EXPECT_TRUE(card(u"Summarize Document"_s));
}

TEST_F(PromptsLibraryViewTest, OnlyAUserPromptsCardOffersDelete)
{
    openLibrary(userPrompt(u"P-MINE"_s, u"Mine"_s));
    // The menu of a built-in card must lack the entry, and the right click must not pick the card,
    // which would close the library.
    click(card(u"Summarize Document"_s), Qt::RightButton);
    EXPECT_FALSE(menuItem(u"Delete"_s));
    EXPECT_TRUE(state().showPromptsLibrary());

    // The right click has left the focus in the search field, so the typing filters at once;
    // "mine" finds "Mine" whatever the case.
    type(u"mine"_s);
    ASSERT_TRUE(waitFor([&] { return bool(card(u"Mine"_s)); }));
    click(card(u"Mine"_s), Qt::RightButton);
    ASSERT_TRUE(waitFor([&] { return bool(menuItem(u"Delete"_s)); }));
    // Escape closes the menu only.
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !menuItem(u"Delete"_s); }));
    EXPECT_TRUE(state().showPromptsLibrary());
    // The 15 built-in templates and the seeded one: opening the menu and leaving it by Escape
    // deleted nothing.
    EXPECT_EQ(storedPrompts(), 16);
    click(card(u"Mine"_s), Qt::RightButton);
    ASSERT_TRUE(waitFor([&] { return bool(menuItem(u"Delete"_s)); }));
    click(menuItem(u"Delete"_s));
    EXPECT_EQ(storedPrompts(), 15);
    // The search still reads "mine", so with its one match deleted the library falls back to the
    // empty state and not to the full grid.
    ASSERT_TRUE(waitFor([&] { return bool(!card(u"Mine"_s)); }));
    EXPECT_TRUE(texts().contains(u"No prompts match \"mine\""_s));
}

TEST_F(PromptsLibraryViewTest, SaveNeedsATitleAndAPromptAndReturnInTheEditorIsALineBreak)
{
    openLibrary();
    openForm();
    EXPECT_EQ(form()->category(), u"General");
    EXPECT_EQ(named(u"newPromptIcon"_s)->property("text").toString(), u"lightbulb.fill");
    EXPECT_FALSE(saveEnabled());
    // The title has the focus here, where Return would otherwise save; the form staying open shows
    // that the disabled button also blocks the key.
    press(Qt::Key_Return);  // Return does nothing while "Save" is off
    EXPECT_TRUE(form());
    type(u" "_s);
    EXPECT_FALSE(saveEnabled());  // a title, no prompt

    click(named(u"newPromptText"_s));
    type(u" "_s);
    EXPECT_TRUE(saveEnabled());  // blanks count
    // In the editor Return adds to the text even though saving is now possible: the prompt goes
    // from a blank to a blank and a line break, and nothing is stored.
    press(Qt::Key_Return);
    EXPECT_TRUE(form());
    EXPECT_EQ(form()->prompt(), u" \n");
    EXPECT_EQ(named(u"newPromptText"_s)->property("text").toString(), u" \n");
    EXPECT_EQ(storedPrompts(), 15);

    type(u"Find them"_s);
    // The title already holds the blank typed at the start, so the new text follows it and is
    // saved as " Flaky tests". Neither field is trimmed.
    click(named(u"newPromptTitle"_s));
    type(u"Flaky tests"_s);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return bool(!form()); }));
    EXPECT_EQ(storedPrompts(), 16);
    // The new prompt is expected at the end, both in the store and in the cards shown.
    const PromptTemplate saved = database().getAllPrompts().last();
    EXPECT_EQ(saved.title, u" Flaky tests");
    EXPECT_EQ(saved.prompt, u" \nFind them");
    EXPECT_EQ(library()->cardModel()->cards().last().title, u" Flaky tests");
    EXPECT_TRUE(state().showPromptsLibrary());
}

TEST_F(PromptsLibraryViewTest, EscapeCancelsTheFormThenClosesTheLibrary)
{
    openLibrary();
    openForm();
    type(u"Draft"_s);
    // Escape reaches the innermost layer first: with the form open it drops the draft and leaves
    // the library, and only with the form closed does it close the library.
    press(Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return bool(!form()); }));
    EXPECT_TRUE(state().showPromptsLibrary());
    EXPECT_EQ(storedPrompts(), 15);
    openForm();
    EXPECT_EQ(form()->title(), QString());  // a new form starts empty
    clickButton(u"Cancel"_s);
    ASSERT_TRUE(waitFor([&] { return bool(!form()); }));
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().showPromptsLibrary());
}

TEST_F(PromptsLibraryViewTest, AFailedSaveKeepsTheFormWithItsTextAndSaysWhy)
{
    openLibrary(QString(), false);
    // With no store there are no built-in cards either, so the empty category line shows before
    // anything is typed.
    EXPECT_TRUE(texts().contains(u"No prompts in this category"_s));
    openForm();
    type(u"Flaky tests"_s);
    click(named(u"newPromptText"_s));
    type(u"Find them"_s);
    clickButton(u"Save"_s);
    // The form has to outlive the failed save with both texts in place, so that the user can try
    // again or copy them; the reason is shown beside them.
    EXPECT_TRUE(form());
    EXPECT_EQ(named(u"newPromptTitle"_s)->property("text").toString(), u"Flaky tests");
    EXPECT_EQ(named(u"newPromptText"_s)->property("text").toString(), u"Find them");
    EXPECT_TRUE(texts().contains(u"Could not save: Database not initialized"_s));
}

TEST_F(PromptsLibraryViewTest, StoredMarkupShowsAsTextAndLoadsNothing)
{
    // A second server, apart from the one the session uses as its provider. Requests of the view
    // model go to the other, so a single request here could only come from the markup.
    FakeServer server;
    // The backslashes survive into the string as JSON escapes for the quotes. Once the seed is
    // parsed the title holds plain quotes, which is the form looked for below.
    const QString markup = u"<img src=\\\"%1\\\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString());
    openLibrary(userPrompt(u"P-MARKUP"_s, markup, u"<i>Coding</i>"_s));
    type(u"bold"_s);
    ASSERT_TRUE(waitFor([&] { return bool(card(u"<img src=\"%1\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString()))); }));
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(u"<img src=\"%1\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString()))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(u"<i>Coding</i>"_s));
    // The image address in the title leads to this server, so an empty list of requests shows that
    // the tag was drawn as text and nothing was fetched.
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
