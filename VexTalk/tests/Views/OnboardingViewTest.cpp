// The first-run wizard's content loaded headless over the process's settings (a private
// defaults file, keys in memory): the keys and buttons of each page, the page dots, the key
// field's arrows, the provider page's sections, cards, links and eye button.
#include "Onboarding/ApiSetupPageModel.h"
#include "Onboarding/OnboardingNavigation.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/Paths.h"
#include "Services/AISettings.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "EventLoop.h"
#include "fakes/RecordingUrlOpener.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The log label under which TearDown looks for what Qt itself reported while a test ran.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
// The purple of the wizard's one (dark) look.
const QColor kPurple(u"#bf5af2"_s);

// A function-local static is built on first call, so the store exists by the time the initializer
// of kWizardKeysInMemory hands it over, whatever the order of the other globals.
MemorySecretStore &wizardKeys()
{
    static MemorySecretStore store;
    return store;
}
// Runs during static initialization, before a fixture binds AISettings::shared(). The result is
// kept so that SetUp can stop a test before it touches keys that are not held in memory.
const bool kWizardKeysInMemory = AISettings::setSharedSecretStore(wizardKeys());

// Builds a new store over the defaults file at each call, apart from the settings object, so an
// expectation on it speaks of what was written and not of what the settings still hold.
DefaultsStore storedWizardDefaults()
{
    return DefaultsStore(Paths::configFolder() + u"/defaults.json"_s);
}

// Shared ground of the wizard tests. A test first puts its provider and key into the process-wide
// settings, then calls show() to load the window on a page, and from there drives it with click()
// and press(). Results are read from the navigation object, the settings, the recorded links and
// the visible items. SetUp clears what an earlier test left behind, and TearDown turns logged Qt
// warnings into failures.
class OnboardingViewTest : public ::testing::Test {
protected:
    // Declared first, so it is constructed before the engine and destroyed after it.
    LogCapture capture;
    // One object for the whole process: its values survive from test to test, which is why SetUp
    // resets them.
    AISettings &settings = AISettings::shared();
    RecordingUrlOpener opener;
    QQmlEngine engine;
    // Declared after the engine, so that even without TearDown the window would go before the
    // engine its QML runs in.
    std::unique_ptr<QQuickWindow> window;
    // Borrowed from the loaded QML by show(), null until then, and not to be used once the window
    // is reset.
    OnboardingNavigation *navigation = nullptr;
    // Counts the calls of onComplete. The callback does nothing else, so the window stays open
    // after the wizard is finished and a test can go on.
    int finished = 0;

    void SetUp() override
    {
        ASSERT_TRUE(kWizardKeysInMemory);
        addVexTalkImportPath(engine);
        // Links clicked in the wizard are recorded here and do not reach a browser. The model
        // holds a plain pointer to a member of this fixture, so TearDown has to take it back.
        ApiSetupPageModel::setLinkOpener(&opener);
        settings.setCustomBaseURL(QString());
        // A key belongs to the provider that is selected when it is set, so each remote provider
        // is selected in turn before its key is cleared.
        for (const AIProvider provider : {AIProvider::OpenAI, AIProvider::OpenRouter}) {
            settings.setProvider(provider);
            settings.setApiKey(QString());
        }
        // Selected last, so that a test which sets no provider of its own starts on Ollama.
        settings.setProvider(AIProvider::Ollama);
    }

    void TearDown() override
    {
        // The window goes first, so that warnings logged while the QML is torn down are among the
        // records read below.
        window.reset();
        ApiSetupPageModel::setLinkOpener(nullptr);
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    void show(int page)
    {
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Onboarding/OnboardingWindow.qml"_s),
                                         {{u"startPage"_s, page}}, QSize(640, 520), &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        // Key events go to the item with the focus, and an item has that only in an active window,
        // so the tests' keys depend on this wait.
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The first child of the content item is the root of the wizard's own content; it carries
        // the navigation object as a property.
        navigation = window->contentItem()->childItems().at(0)->property("navigation").value<OnboardingNavigation *>();
        ASSERT_NE(navigation, nullptr);
        navigation->onComplete = [this] { ++finished; };
        // Confirms that the startPage given as an initial property took effect before the test
        // builds on it.
        ASSERT_EQ(navigation->currentPage(), page);
        (void)window->grabWindow();
    }

    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*window); }
    [[nodiscard]] QQuickItem *named(const QString &name) const { return findNamed(*window, name); }
    // Renders a frame before the lookup, so that a page or card change made by the previous event
    // is laid out and the click lands where the button is now.
    void click(const QString &name)
    {
        (void)window->grabWindow();
        QQuickItem *item = findButton(*window, name);
        ASSERT_TRUE(item) << "no visible button " << name.toStdString();
        clickItem(*window, item);
    }
    // Sends the key to the window, not to an item: the focused item gets it first, which is what
    // the tests about arrows and Return depend on.
    void press(Qt::Key key) { QTest::keyClick(window.get(), key); }
    void focus(QQuickItem *field)
    {
        ASSERT_TRUE(field);
        field->forceActiveFocus();
        // forceActiveFocus() acts within the window, while the application's focus object follows
        // on its own, so the keys wait until both agree.
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusObject() == field; }));
    }
    // The index of each purple dot.
    [[nodiscard]] QList<int> purpleDots() const
    {
        QList<QQuickItem *> dots;
        // The callback returns false for every item, so the search does not stop at a match but
        // walks the whole tree and collects the dots in the order it meets them.
        findItem(window->contentItem(), [&](QQuickItem *item) {
            if (item->objectName() == u"pageDot")
                dots.append(item);
            return false;
        });
        EXPECT_EQ(dots.size(), 4);
        QList<int> purple;
        for (qsizetype i = 0; i < dots.size(); ++i) {
            // The position in the walk is the page index: on page 2 the result is expected to be
            // the list holding just 2.
            if (dots[i]->property("color").value<QColor>() == kPurple)
                purple.append(int(i));
        }
        return purple;
    }
};

TEST_F(OnboardingViewTest, EachPageAnswersItsKeysAndShowsItsButtons)
{
    show(0);
    // The pages in walking order. Each pass of the loop has to leave the wizard on the page of the
    // next row, so rows cannot be reordered or dropped.
    const struct {
        int page;
        bool back;
        QString rightButton;
    } pages[] = {
        {0, false, u"Next"_s},
        {1, true, u"Next"_s},
        {2, true, u"Next"_s},
        {3, true, u"Get Started"_s},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        ASSERT_EQ(navigation->currentPage(), p.page);
        (void)window->grabWindow();
        EXPECT_EQ(findButton(*window, u"Back"_s) != nullptr, p.back);
        EXPECT_TRUE(findButton(*window, p.rightButton));
        // The right-hand button has one of two labels; the one that does not belong to this page
        // must be absent.
        EXPECT_FALSE(findButton(*window, p.rightButton == u"Next" ? u"Get Started"_s : u"Next"_s));
        EXPECT_EQ(purpleDots(), QList<int>{p.page});
        // On the first page Left has nowhere to go and must leave the page as it is.
        if (!p.back) {
            press(Qt::Key_Left);
            EXPECT_EQ(navigation->currentPage(), p.page);
        }
        // Return finishes the wizard on the last page only. On page 1, for example, it leaves the
        // page at 1, then Right gives 2, Left gives 1 and Right gives 2 again, ready for the next
        // row.
        press(Qt::Key_Return);
        if (p.page < 3) {
            EXPECT_EQ(navigation->currentPage(), p.page);
            EXPECT_EQ(finished, 0);
            press(Qt::Key_Right);
            ASSERT_EQ(navigation->currentPage(), p.page + 1);
            press(Qt::Key_Left);
            EXPECT_EQ(navigation->currentPage(), p.page);
            press(Qt::Key_Right);
        } else {
            EXPECT_EQ(finished, 1);
            // Right on the last page neither moves on nor finishes a second time.
            press(Qt::Key_Right);
            EXPECT_EQ(navigation->currentPage(), 3);
        }
    }
    EXPECT_EQ(finished, 1);

    // The buttons do what their keys do.
    click(u"Get Started"_s);
    // The second completion, after the one by Return: finishing leaves the wizard usable, so Back
    // and Next can still be tried.
    EXPECT_EQ(finished, 2);
    click(u"Back"_s);
    EXPECT_EQ(navigation->currentPage(), 2);
    click(u"Next"_s);
    EXPECT_EQ(navigation->currentPage(), 3);
}

TEST_F(OnboardingViewTest, TheArrowsInTheKeyFieldMoveItsCaretAndNeverTurnThePage)
{
    settings.setProvider(AIProvider::OpenAI);
    show(2);
    QQuickItem *field = named(u"maskedKeyField"_s);
    focus(field);
    for (const char c : std::string("abc"))
        QTest::keyClick(window.get(), c);
    // The key is in the settings after the typing alone, with no step to confirm it. The caret now
    // stands at 3, where the table below starts.
    EXPECT_EQ(settings.apiKey(), u"abc"_s);
    // The caret runs from 3 down to 0 and back to 3, with one extra press at each end. Those extra
    // presses matter most, since a field that let them through would turn the page. Return must
    // not move the caret or the page either.
    const struct {
        Qt::Key key;
        int caretAfter;
    } presses[] = {
        {Qt::Key_Right, 3},  // at the end already
        {Qt::Key_Left, 2}, {Qt::Key_Left, 1}, {Qt::Key_Left, 0},
        {Qt::Key_Left, 0},  // at the start
        {Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 3},
        {Qt::Key_Right, 3},
        {Qt::Key_Return, 3},
    };
    for (const auto &p : presses) {
        press(p.key);
        EXPECT_EQ(field->property("cursorPosition").toInt(), p.caretAfter);
        EXPECT_EQ(navigation->currentPage(), 2);
    }
    // Once the field is off screen the keys turn the pages again.
    click(u"Next"_s);
    ASSERT_EQ(navigation->currentPage(), 3);
    // The focus has to return to the wizard's root item, or the Left below would not reach the
    // page navigation.
    EXPECT_EQ(window->activeFocusItem(), window->contentItem()->childItems().at(0));
    press(Qt::Key_Left);
    EXPECT_EQ(navigation->currentPage(), 2);
}

TEST_F(OnboardingViewTest, OllamaShowsTheLocalNoteAndItsLink)
{
    show(2);
    const QStringList shown = texts();
    for (const QString &text : {u"Choose Your AI Provider"_s, u"You can always change this later in Settings"_s,
                                u"No API key needed!"_s, u"Make sure Ollama is running on your Mac"_s})
        EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " in " << shown.join(u" | ").toStdString();
    EXPECT_FALSE(shown.contains(u"API Key"_s));
    EXPECT_EQ(named(u"maskedKeyField"_s), nullptr);
    EXPECT_EQ(named(u"plainKeyField"_s), nullptr);
    // The button is found by its text, but isSelected sits on the card, which is the button's
    // parent.
    EXPECT_TRUE(findButton(*window, u"Ollama"_s)->parentItem()->property("isSelected").toBool());

    click(u"Download Ollama →"_s);
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], QUrl(u"https://ollama.com"_s));
}

TEST_F(OnboardingViewTest, ACardAssignsItsProviderAtOnceAndTheKeySectionFollows)
{
    show(2);
    click(u"OpenAI"_s);
    EXPECT_EQ(settings.provider(), AIProvider::OpenAI);
    // Read from the file right after the click, which shows that picking a card stores the choice
    // without waiting for the wizard to finish.
    EXPECT_EQ(storedWizardDefaults().stringValue(u"ai_provider"_s), u"OpenAI"_s);
    EXPECT_TRUE(named(u"maskedKeyField"_s));
    EXPECT_FALSE(texts().contains(u"No API key needed!"_s));

    const struct {
        QString card;
        QString link;
        QString pathEnd;
    } remotes[] = {
        {u"OpenAI"_s, u"Get your OpenAI API key"_s, u"/api-keys"_s},
        {u"OpenRouter"_s, u"Get your OpenRouter API key"_s, u"/keys"_s},
    };
    // The first pass clicks the card that is already selected, the second one switches provider;
    // the link has to fit in both cases.
    for (const auto &remote : remotes) {
        SCOPED_TRACE(remote.card.toStdString());
        // Emptied for each provider, so that a count of 1 means this link was opened exactly once.
        opener.opened.clear();
        click(remote.card);
        EXPECT_EQ(settings.providerName(), remote.card);
        EXPECT_TRUE(texts().contains(u"API Key"_s));
        EXPECT_TRUE(texts().contains(remote.link));
        click(remote.link);
        ASSERT_EQ(opener.opened.size(), 1);
        EXPECT_EQ(opener.opened[0].scheme(), u"https"_s);
        EXPECT_TRUE(opener.opened[0].path().endsWith(remote.pathEnd)) << opener.opened[0].toString().toStdString();
    }

    // Each remote provider shows its own key.
    click(u"OpenAI"_s);
    focus(named(u"maskedKeyField"_s));
    for (const char c : std::string("sk-1"))
        QTest::keyClick(window.get(), c);
    // SetUp cleared the OpenRouter key, so its field is empty here although "sk-1" was just typed
    // for OpenAI. The field is looked up again after each switch instead of keeping a pointer
    // across it.
    click(u"OpenRouter"_s);
    EXPECT_EQ(named(u"maskedKeyField"_s)->property("text").toString(), QString());
    click(u"OpenAI"_s);
    EXPECT_EQ(named(u"maskedKeyField"_s)->property("text").toString(), u"sk-1"_s);

    // The selected card again changes nothing.
    click(u"OpenAI"_s);
    EXPECT_EQ(settings.provider(), AIProvider::OpenAI);
    EXPECT_EQ(settings.apiKey(), u"sk-1"_s);
    click(u"Ollama"_s);
    EXPECT_EQ(storedWizardDefaults().stringValue(u"ai_provider"_s), u"Ollama"_s);
    EXPECT_TRUE(texts().contains(u"No API key needed!"_s));
}

TEST_F(OnboardingViewTest, TheCardsCarryTheirBadgesAndTheSelectedMark)
{
    settings.setProvider(AIProvider::OpenRouter);
    show(2);
    // An empty badge stands for a card whose badge item exists but is hidden; its colour is then
    // not compared.
    const struct {
        QString card;
        QString badge;
        QColor badgeColor;
        bool selected;
    } cards[] = {
        {u"Ollama"_s, u"FREE"_s, QColor(u"#32d74b"_s), false},
        {u"OpenAI"_s, QString(), QColor(), false},
        {u"OpenRouter"_s, u"RECOMMENDED"_s, kPurple, true},
    };
    for (const auto &card : cards) {
        SCOPED_TRACE(card.card.toStdString());
        QQuickItem *button = findButton(*window, card.card);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->parentItem()->property("isSelected").toBool(), card.selected);
        QQuickItem *badge = findItem(button, [](QQuickItem *item) { return item->objectName() == u"providerBadge"; });
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->isVisible(), !card.badge.isEmpty());
        if (!card.badge.isEmpty()) {
            EXPECT_EQ(badge->property("color").value<QColor>(), card.badgeColor);
            EXPECT_TRUE(findItem(badge, [&](QQuickItem *item) { return item->property("text").toString() == card.badge; }));
        }
        // Unlike the badge, the mark is expected on every card: a filled check on the selected
        // one, an empty circle on the others.
        QQuickItem *mark = findItem(button, [](QQuickItem *item) { return item->objectName() == u"selectionMark"; });
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->property("symbol").toString(), card.selected ? u"checkmark.circle.fill"_s : u"circle"_s);
    }
}

TEST_F(OnboardingViewTest, TheEyeButtonSwapsTheFieldKindAndKeepsTheText)
{
    settings.setProvider(AIProvider::OpenRouter);
    settings.setApiKey(u"or-key-7"_s);
    show(2);
    // Each row describes the state before its button is clicked, and the click leads to the next
    // row. The third row equals the first, so the way back is covered too.
    const struct {
        QString field;
        QString symbol;
        QString button;
    } states[] = {
        {u"maskedKeyField"_s, u"eye"_s, u"Show API key"_s},
        {u"plainKeyField"_s, u"eye.slash"_s, u"Hide API key"_s},
        {u"maskedKeyField"_s, u"eye"_s, u"Show API key"_s},
    };
    for (const auto &state : states) {
        SCOPED_TRACE(state.field.toStdString());
        // Masked and plain are looked up under different names, so the field is fetched again in
        // each state; its text must be the stored key each time.
        QQuickItem *field = named(state.field);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->property("text").toString(), u"or-key-7"_s);
        EXPECT_EQ(field->property("placeholderText").toString(), u"Paste your API key"_s);
        EXPECT_EQ(named(u"apiKeyVisibilitySymbol"_s)->property("symbol").toString(), state.symbol);
        click(state.button);
    }
    EXPECT_EQ(settings.apiKey(), u"or-key-7"_s);
}

} // namespace
