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

using namespace Qt::StringLiterals;

namespace {

const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
constexpr int kWaitMs = 10000;

// An empty thread and, beyond the built-in templates, the user's own prompts (JSON records).
QString seedWith(const QString &prompts, bool storeOpens = true)
{
    return uR"({
  "now": "2025-03-01T14:05:00.000Z",
  %1
  "viewModel": {"activeFolderPath": "/nowhere/atlas"}
})"_s.arg(storeOpens ? uR"("database": {"prompts": [%1]},)"_s.arg(prompts) : u"\"chatStore\": false,"_s);
}

QString userPrompt(const QString &id, const QString &title, const QString &category = u"General"_s)
{
    return uR"({"id": "%1", "title": "%2", "prompt": "Text of %1", "category": "%3", "icon": "pencil",
               "isBuiltin": false, "isFavorite": false,
               "createdAt": "2025-03-01T09:00:00.000Z", "updatedAt": "2025-03-01T09:00:00.000Z"})"_s
        .arg(id, title, category);
}

QString builtinPrompt(const QString &title)
{
    for (const PromptTemplate &prompt : PromptTemplate::defaultPrompts()) {
        if (prompt.title == title)
            return prompt.prompt;
    }
    return {};
}

class PromptsLibraryViewTest : public ::testing::Test {
protected:
    LogCapture m_capture;
    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;

    void TearDown() override
    {
        m_window.reset();
        for (const LogRecord &record : m_capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // The chat window over `seed` with the library shown.
    void openLibrary(const QString &seed = seedWith(QString()))
    {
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        state().setShowPromptsLibrary(true);
        QTRY_VERIFY_WITH_TIMEOUT(library(), kWaitMs);
        settle();
    }

    [[nodiscard]] ChatViewModel &model() const { return *PreviewRenderer::session(*m_window)->viewModel(); }
    [[nodiscard]] ChatWindowState &state() const { return *PreviewRenderer::session(*m_window)->windowState(); }
    [[nodiscard]] ChatDatabase &database() const { return PreviewRenderer::session(*m_window)->database(); }
    [[nodiscard]] QQuickItem *libraryView() const { return findNamed(m_window->contentItem(), u"promptsLibrary"_s); }
    [[nodiscard]] PromptLibraryModel *library() const
    {
        QQuickItem *view = libraryView();
        return view ? view->property("model").value<PromptLibraryModel *>() : nullptr;
    }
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
        QQuickItem *grid = named(u"promptGrid"_s);
        return grid ? findItem(grid, [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickAbstractButton") && item->property("title").toString() == title;
        })
                    : nullptr;
    }
    [[nodiscard]] QQuickItem *menuItem(const QString &text) const
    {
        return findItem(m_window->contentItem(), [&](QQuickItem *item) {
            return item->isVisible() && item->inherits("QQuickMenuItem") && item->property("text").toString() == text;
        });
    }
    [[nodiscard]] qsizetype storedPrompts() const { return database().getAllPrompts().size(); }
    void settle()
    {
        QCoreApplication::processEvents();
        (void)m_window->grabWindow();
        QCoreApplication::processEvents();
    }
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton)
    {
        ASSERT_TRUE(item);
        QTest::mouseClick(m_window.get(), button, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle();
    }
    void clickButton(const QString &text) { click(findButton(*m_window, text)); }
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
        QTRY_VERIFY_WITH_TIMEOUT(form(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(named(u"newPromptTitle"_s) && named(u"newPromptTitle"_s)->hasActiveFocus(), kWaitMs);
    }
    [[nodiscard]] bool saveEnabled() const { return named(u"saveNewPrompt"_s)->isEnabled(); }
};

TEST_F(PromptsLibraryViewTest, PickingACardPutsItsPromptInPlaceOfTheTypedInputAndCloses)
{
    openLibrary();
    model().setInputText(u"half a question"_s);
    QQuickItem *search = named(u"promptSearchField"_s);
    ASSERT_TRUE(search) << texts().join(u'|').toStdString();
    EXPECT_TRUE(search->hasActiveFocus());
    type(u"bugs"_s);
    QTRY_COMPARE_WITH_TIMEOUT(library()->cardModel()->count(), 1, kWaitMs);
    click(card(u"Find Bugs"_s));
    EXPECT_EQ(model().inputText(), builtinPrompt(u"Find Bugs"_s));
    EXPECT_FALSE(state().showPromptsLibrary());
    EXPECT_FALSE(library());
}

TEST_F(PromptsLibraryViewTest, TheClearButtonBringsTheGridBack)
{
    openLibrary();
    EXPECT_EQ(library()->cardModel()->count(), 15);
    EXPECT_FALSE(named(u"clearPromptSearch"_s));
    type(u"zzz"_s);
    QTRY_VERIFY_WITH_TIMEOUT(named(u"promptsEmptyState"_s), kWaitMs);
    EXPECT_TRUE(texts().contains(u"No prompts match \"zzz\""_s));
    EXPECT_FALSE(named(u"promptGrid"_s));
    click(named(u"clearPromptSearch"_s));
    QTRY_VERIFY_WITH_TIMEOUT(named(u"promptGrid"_s), kWaitMs);
    EXPECT_EQ(library()->searchText(), QString());
    EXPECT_EQ(library()->cardModel()->count(), 15);
    EXPECT_FALSE(named(u"promptsEmptyState"_s));
    EXPECT_TRUE(card(u"Summarize Document"_s));
}

TEST_F(PromptsLibraryViewTest, OnlyAUserPromptsCardOffersDelete)
{
    openLibrary(seedWith(userPrompt(u"P-MINE"_s, u"Mine"_s)));
    click(card(u"Summarize Document"_s), Qt::RightButton);
    EXPECT_FALSE(menuItem(u"Delete"_s));
    EXPECT_TRUE(state().showPromptsLibrary());

    type(u"mine"_s);
    QTRY_VERIFY_WITH_TIMEOUT(card(u"Mine"_s), kWaitMs);
    click(card(u"Mine"_s), Qt::RightButton);
    QTRY_VERIFY_WITH_TIMEOUT(menuItem(u"Delete"_s), kWaitMs);
    click(menuItem(u"Delete"_s));
    EXPECT_EQ(storedPrompts(), 15);
    QTRY_VERIFY_WITH_TIMEOUT(!card(u"Mine"_s), kWaitMs);
    EXPECT_TRUE(texts().contains(u"No prompts match \"mine\""_s));
}

TEST_F(PromptsLibraryViewTest, SaveNeedsATitleAndAPromptAndReturnInTheEditorIsALineBreak)
{
    openLibrary();
    openForm();
    EXPECT_EQ(form()->category(), u"General");
    EXPECT_EQ(named(u"newPromptIcon"_s)->property("text").toString(), u"lightbulb.fill");
    EXPECT_FALSE(saveEnabled());
    press(Qt::Key_Return);  // Return does nothing while "Save" is off
    EXPECT_TRUE(form());
    type(u" "_s);
    EXPECT_FALSE(saveEnabled());  // a title, no prompt

    click(named(u"newPromptText"_s));
    type(u" "_s);
    EXPECT_TRUE(saveEnabled());  // blanks count
    press(Qt::Key_Return);
    EXPECT_TRUE(form());
    EXPECT_EQ(form()->prompt(), u" \n");
    EXPECT_EQ(named(u"newPromptText"_s)->property("text").toString(), u" \n");
    EXPECT_EQ(storedPrompts(), 15);

    type(u"Find them"_s);
    click(named(u"newPromptTitle"_s));
    type(u"Flaky tests"_s);
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(!form(), kWaitMs);
    EXPECT_EQ(storedPrompts(), 16);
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
    press(Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!form(), kWaitMs);
    EXPECT_TRUE(state().showPromptsLibrary());
    EXPECT_EQ(storedPrompts(), 15);
    openForm();
    EXPECT_EQ(form()->title(), QString());  // a new form starts empty
    clickButton(u"Cancel"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!form(), kWaitMs);
    press(Qt::Key_Escape);
    EXPECT_FALSE(state().showPromptsLibrary());
}

TEST_F(PromptsLibraryViewTest, AFailedSaveKeepsTheFormWithItsTextAndSaysWhy)
{
    openLibrary(seedWith(QString(), false));
    EXPECT_TRUE(texts().contains(u"No prompts in this category"_s));
    openForm();
    type(u"Flaky tests"_s);
    click(named(u"newPromptText"_s));
    type(u"Find them"_s);
    clickButton(u"Save"_s);
    EXPECT_TRUE(form());
    EXPECT_EQ(named(u"newPromptTitle"_s)->property("text").toString(), u"Flaky tests");
    EXPECT_EQ(named(u"newPromptText"_s)->property("text").toString(), u"Find them");
    EXPECT_TRUE(texts().contains(u"Could not save: Database not initialized"_s));
}

TEST_F(PromptsLibraryViewTest, StoredMarkupShowsAsTextAndLoadsNothing)
{
    FakeServer server;
    const QString markup = u"<img src=\\\"%1\\\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString());
    openLibrary(seedWith(userPrompt(u"P-MARKUP"_s, markup, u"<i>Coding</i>"_s)));
    type(u"bold"_s);
    QTRY_VERIFY_WITH_TIMEOUT(card(u"<img src=\"%1\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString())), kWaitMs);
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(u"<img src=\"%1\"> <b>bold</b>"_s.arg(server.url(u"/x"_s).toString()))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(shown.contains(u"<i>Coding</i>"_s));
    EXPECT_TRUE(server.requests().empty());
}

} // namespace
