// The settings sheet and the model picker popover loaded headless over the process's settings
// (a private defaults file, keys in memory) and the fake server: what each provider shows,
// the fetches, pasting into the pastable fields, the eye button, the sliders' stored values,
// the tool rows, the agent model, and choosing in the popover.
#include "Application/AppDelegate.h"
#include "Platform/AppEvents.h"
#include "Platform/DefaultsStore.h"
#include "Platform/Logger.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/Paths.h"
#include "Services/AISettings.h"
#include "Services/AgentSettings.h"
#include "ViewModels/ChatWindowState.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "EventLoop.h"
#include "fakes/FakeServer.h"

#include "test_support/temp_dir.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace Qt::StringLiterals;
using nlohmann::json;

namespace {

// TearDown reads the captured log under this label, so a warning recorded there during a test
// fails that test.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;

// The process's settings keep their keys in memory.
MemorySecretStore &keys()
{
    // A function-local static is built on first use, so the initialiser of kKeysInMemory below
    // gets a finished object even though it runs before main.
    static MemorySecretStore store;
    return store;
}
// Doing this in a namespace-scope initialiser puts it ahead of every fixture, which takes
// AISettings::shared() as it is constructed. The returned bool is kept so that SetUp can assert
// it.
const bool kKeysInMemory = AISettings::setSharedSecretStore(keys());

// The defaults file as a new start would read it.
DefaultsStore storedDefaults()
{
    // A new object per call looks past whatever the shared settings hold in memory, so an
    // expectation on it passes only when the value has reached the file.
    return DefaultsStore(Paths::configFolder() + u"/defaults.json"_s);
}

// Each test sets the shared settings, shows a QML file in a window of its own, acts on it through
// click, focus or synthetic events, and then compares the screen, the settings object and the file
// on disk. Settings and tool choices are process-wide, so SetUp puts back the values the tests
// rely on. A test that needs another provider or address must set it before showing the sheet.
class SettingsViewsTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    LogCapture capture;
    // The API key is not among the values SetUp resets, so a test that depends on a key sets it
    // itself.
    AISettings &settings = AISettings::shared();
    AgentSettings &agent = AgentSettings::shared();
    QQmlEngine engine;
    // Declared after the engine so that it is destroyed first; the items in it need the engine
    // that created them.
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to
        // write keys without the memory store.
        ASSERT_TRUE(kKeysInMemory);
        addVexTalkImportPath(engine);
        settings.setProvider(AIProvider::Ollama);
        // The fixture starts no server here, so a test that never calls serveModels sees the state
        // without a connection.
        settings.setCustomBaseURL(u"http://127.0.0.1:9"_s);
        settings.setModel(QString());
        settings.setAgentModel(QString());
        // The slider test compares against this value: after its drag the setting has to be above
        // 2048.
        settings.setMaxTokens(2048);
        settings.setTemperature(0.7);
        agent.setEnabledTools(AgentSettings::defaultEnabledTools());
        agent.setToolConfirmationSettings(AgentSettings::defaultConfirmationSettings());
        agent.setMaxIterations(AgentSettings::kDefaultMaxIterations);
    }

    void TearDown() override
    {
        // The window goes before the log is read, so warnings raised while the QML is torn down
        // count as well.
        window.reset();
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // A fake server answering GET /api/tags with `names`.
    std::unique_ptr<FakeServer> serveModels(const json &names)
    {
        // Builds the body of the reply: the names ["a", "b"] become
        // {"models":[{"name":"a"},{"name":"b"}]}.
        json models = json::array();
        for (const auto &name : names)
            models.push_back({{"name", name}});
        const auto path = dir.path() / "scenario.json";
        // The body is dumped to a string first because the scenario carries the reply as text
        // under "lines". The stream is a temporary, so the file is flushed and closed at the end
        // of this statement, before the server is given its path.
        std::ofstream(path) << json{{"routes", {{"GET /api/tags", {{{"lines", {json{{"models", models}}.dump()}}}}}}}}.dump();
        auto server = std::make_unique<FakeServer>(FakeServerOptions{.scenario = path});
        // Points the settings at the new server, so a sheet shown afterwards, or a click on
        // Refresh in an open one, reaches it. The caller must hold the returned pointer for as
        // long as it expects answers.
        settings.setCustomBaseURL(server->url(QString()).toString());
        return server;
    }

    void show(const QString &file, QSize size, const QVariantMap &properties = {})
    {
        QStringList errors;
        // QML load errors are collected here and end up in the assertion message, which is
        // otherwise just a null window.
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + file), properties, size, &errors);
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        window->requestActivate();
        // Only an active window has a focus object that QGuiApplication reports, and both focus()
        // and the key tests depend on that.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        (void)window->grabWindow();  // lays the sheet out
    }
    void showSheet() { show(u"Views/SettingsSheet.qml"_s, QSize(450, 1300)); }

    [[nodiscard]] QStringList texts() const { return PreviewRenderer::visibleTexts(*window); }
    // Null means the item is not there, which the tests use as their check for a hidden or swapped
    // field. Look a field up again after a swap instead of keeping the old pointer.
    [[nodiscard]] QQuickItem *named(const QString &name) const { return findNamed(*window, name); }
    [[nodiscard]] static int tagRequests(const FakeServer &server)
    {
        int count = 0;
        // Adds one for each matching request. The empty defaults keep an entry without a method or
        // path from throwing, and matching the end of the path allows for a prefix in front of it.
        for (const json &request : server.requests())
            count += request.value("method", "") == "GET" && request.value("path", "").ends_with("/api/tags");
        return count;
    }
    void click(const QString &name)
    {
        (void)window->grabWindow();
        // The grab just before this brings the layout up to date, so the click lands where the
        // button is now, even right after a change that moved things.
        QQuickItem *item = findButton(*window, name);
        ASSERT_TRUE(item) << "no visible button " << name.toStdString();
        clickItem(*window, item);
    }
    void focus(QQuickItem *field)
    {
        ASSERT_TRUE(field);
        field->forceActiveFocus();
        // Keys and edit commands go to whatever has the focus, so the helper returns only once the
        // application itself reports the field as its focus object.
        ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusObject() == field; }));
    }
};

TEST_F(SettingsViewsTest, OpenAIShowsTheKeySectionAndFetchesNothing)
{
    // The server runs although OpenAI is selected: a count of zero then means that no request was
    // sent, not that there was nobody to count it.
    const auto server = serveModels({"llama3:latest"});
    settings.setProvider(AIProvider::OpenAI);
    showSheet();
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains(u"API Key"_s)) << shown.join(u" | ").toStdString();
    EXPECT_TRUE(shown.contains(u"Get API key from OpenAI →"_s));
    EXPECT_TRUE(shown.contains(u"Default: gpt-4o-mini"_s));
    EXPECT_FALSE(shown.contains(u"Vision Model"_s));
    EXPECT_TRUE(shown.contains(u"Agent mode works only with the Ollama provider."_s));
    EXPECT_TRUE(named(u"maskedKeyField"_s));
    EXPECT_TRUE(findButton(*window, u"Show API key"_s));
    // The absence of a request cannot be waited for as a condition, so the test gives a wrong
    // fetch 300 ms to show up.
    waitPast(std::chrono::milliseconds(300));
    EXPECT_EQ(tagRequests(*server), 0);

    click(u"OpenRouter"_s);
    EXPECT_EQ(settings.provider(), AIProvider::OpenRouter);
    EXPECT_TRUE(texts().contains(u"Get API key from OpenRouter →"_s));
    EXPECT_TRUE(texts().contains(u"Default: meta-llama/llama-3.2-3b-instruct:free"_s));
    waitPast(std::chrono::milliseconds(300));
    EXPECT_EQ(tagRequests(*server), 0);
}

TEST_F(SettingsViewsTest, OllamaFetchesOnAppearAndOnEverySwitchBack)
{
    const auto server = serveModels({"llama3:latest", "qwen3-vl:2b"});
    showSheet();
    ASSERT_TRUE(waitUntil([&] { return tagRequests(*server) == 1; }));
    // The server records the request before the sheet has handled the reply, so the request count
    // alone does not tell that the models have arrived; the picker does.
    ASSERT_TRUE(waitUntil([&] { return named(u"agentModelPicker"_s) != nullptr; }));
    EXPECT_TRUE(texts().contains(u"Vision Model"_s));
    EXPECT_FALSE(texts().contains(u"API Key"_s));
    int pickers = 0;
    // The predicate returns false for every item, which makes the search walk the whole tree and
    // turns it into a counter. Combo boxes that exist but are hidden are left out.
    findItem(window->contentItem(), [&](QQuickItem *item) {
        pickers += item->isVisible() && item->inherits("QQuickComboBox") && accessibleName(item) == u"Model";
        return false;
    });
    EXPECT_EQ(pickers, 3);  // text, vision and agent model

    click(u"OpenAI"_s);
    waitPast(std::chrono::milliseconds(300));
    // Leaving Ollama must not fetch, so the count stays at 1; the switch back below takes it to 2.
    EXPECT_EQ(tagRequests(*server), 1);
    click(u"Ollama"_s);
    EXPECT_TRUE(waitUntil([&] { return tagRequests(*server) == 2; }));
}

TEST_F(SettingsViewsTest, PastingPutsTheClipboardTextIntoTheKeyAtOnceInBothFields)
{
    settings.setProvider(AIProvider::OpenAI);
    settings.setCustomBaseURL(QString());
    settings.setApiKey(QString());
    showSheet();
    // Each case has its own text, so a value left over from the case before cannot pass for the
    // new one.
    struct Paste {
        const char *name;
        bool plain;
        bool byMenu;
        QString text;
    };
    for (const Paste &paste : {Paste{"Ctrl+V, masked", false, false, u"sk-paste-1"_s},
                               Paste{"Ctrl+V, plain", true, false, u"sk-paste-2"_s},
                               Paste{"the Edit menu's Paste, masked", false, true, u"sk-paste-3"_s},
                               Paste{"the Edit menu's Paste, plain", true, true, u"sk-paste-4"_s}}) {
        SCOPED_TRACE(paste.name);
        // Pasting inserts at the cursor, so the field has to start empty for the result to equal
        // the pasted text alone.
        settings.setApiKey(QString());
        // The sheet stays open across the cases, so the eye button is clicked only when the wrong
        // field is showing. The first case finds the masked field already there; the other three
        // each need one click.
        if ((named(u"plainKeyField"_s) != nullptr) != paste.plain)
            click(paste.plain ? u"Show API key"_s : u"Hide API key"_s);
        QQuickItem *field = named(paste.plain ? u"plainKeyField"_s : u"maskedKeyField"_s);
        focus(field);
        QGuiApplication::clipboard()->setText(paste.text);
        if (paste.byMenu)
            editFocused("paste");
        else
            QTest::keyClick(window.get(), Qt::Key_V, Qt::ControlModifier);
        // There is no wait before this check: the key has to be stored by the time the paste call
        // returns, not when the field loses focus or the sheet closes.
        EXPECT_EQ(settings.apiKey(), paste.text);
        EXPECT_EQ(field->property("text").toString(), paste.text);
    }
}

TEST_F(SettingsViewsTest, TheMaskedFieldShowsBulletsAndGivesNothingToTheClipboard)
{
    settings.setProvider(AIProvider::OpenAI);
    settings.setCustomBaseURL(QString());
    settings.setApiKey(u"sk-secret-5"_s);
    showSheet();
    QQuickItem *field = named(u"maskedKeyField"_s);
    focus(field);
    // "sk-secret-5" has 11 characters, so 11 bullets are expected.
    EXPECT_EQ(field->property("displayText").toString(), QString(11, u'•'));
    EXPECT_TRUE(Qt::InputMethodHints::fromInt(field->property("inputMethodHints").toInt()).testFlag(Qt::ImhSensitiveData));
    // A marker: if any of the copies or cuts below got through, the clipboard would no longer hold
    // this word.
    QGuiApplication::clipboard()->setText(u"before"_s);
    // Selects everything first, since copy and cut without a selection would do nothing in an
    // ordinary field too.
    QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_C, Qt::ControlModifier);
    editFocused("copy");
    QTest::keyClick(window.get(), Qt::Key_X, Qt::ControlModifier);
    editFocused("cut");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"before"_s);
    // A cut could also delete the text without copying it; the unchanged key rules that out.
    EXPECT_EQ(settings.apiKey(), u"sk-secret-5"_s);
}

TEST_F(SettingsViewsTest, AnOutsideChangeReplacesTheTextOnlyWhenItDiffers)
{
    settings.setProvider(AIProvider::OpenAI);
    settings.setModel(u"gpt-4o"_s);
    showSheet();
    QQuickItem *field = findItem(window->contentItem(), [](QQuickItem *item) {
        return item->isVisible() && accessibleName(item) == u"Model name (leave empty for default)";
    });
    focus(field);
    QTest::keyClick(window.get(), Qt::Key_End);
    // Puts the cursor at 5, before the "o", so the typed X gives "gpt-4Xo" with the cursor at 6.
    // The end of that text is 7, so a rewrite that threw the cursor to the end would be noticed.
    QTest::keyClick(window.get(), Qt::Key_Left);
    QTest::keyClick(window.get(), 'X');
    EXPECT_EQ(settings.model(), u"gpt-4Xo"_s);
    EXPECT_EQ(field->property("cursorPosition").toInt(), 6);
    emit settings.modelChanged();  // the same text again
    EXPECT_EQ(field->property("cursorPosition").toInt(), 6);
    // This time the text differs, so it replaces what is in the field even though the field has
    // the focus.
    settings.setModel(u"gpt-4-turbo"_s);
    EXPECT_EQ(field->property("text").toString(), u"gpt-4-turbo"_s);
}

TEST_F(SettingsViewsTest, TheEyeButtonSwapsTheFieldAndKeepsTheText)
{
    settings.setProvider(AIProvider::OpenRouter);
    settings.setCustomBaseURL(QString());
    settings.setApiKey(u"or-key-6"_s);
    showSheet();
    ASSERT_TRUE(named(u"maskedKeyField"_s));
    click(u"Show API key"_s);
    ASSERT_FALSE(named(u"maskedKeyField"_s));
    ASSERT_TRUE(named(u"plainKeyField"_s));
    EXPECT_EQ(named(u"plainKeyField"_s)->property("text").toString(), u"or-key-6"_s);
    EXPECT_TRUE(findButton(*window, u"Hide API key"_s));
    click(u"Hide API key"_s);
    ASSERT_TRUE(named(u"maskedKeyField"_s));
    EXPECT_EQ(named(u"maskedKeyField"_s)->property("text").toString(), u"or-key-6"_s);
    // Neither swap may write to the settings, for instance by storing the text of a field that has
    // just been created empty.
    EXPECT_EQ(settings.apiKey(), u"or-key-6"_s);
}

TEST_F(SettingsViewsTest, TheSlidersStoreTheValuesTheyShow)
{
    showSheet();
    QQuickItem *tokens = named(u"maxTokensSlider"_s);
    ASSERT_TRUE(tokens);
    // Drags across the slider: every stored value is a multiple of 256 and is the one shown.
    const QPointF start = tokens->mapToScene(QPointF(tokens->height() / 2, tokens->height() / 2));
    // Presses near the left end, half the slider's height in, and keeps the button down so that
    // the moves below form one drag.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, start.toPoint());
    for (int step = 1; step <= 9; ++step) {
        const QPointF at = tokens->mapToScene(QPointF(tokens->width() * step / 10.0 + 3, tokens->height() / 2));
        QTest::mouseMove(window.get(), at.toPoint());
        // Read back after every move, while the button is still down: the value has to be written
        // during the drag, not only on release.
        const std::optional<qint64> stored = storedDefaults().integerValue(u"ai_max_tokens"_s);
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored % 256, 0) << *stored;
        EXPECT_EQ(named(u"maxTokensValue"_s)->property("text").toString(), QString::number(*stored));
    }
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, tokens->mapToScene(QPointF(tokens->width() * 0.9, 0)).toPoint());
    // The drag ends at nine tenths of the width, so the value must have risen above the 2048 set
    // in SetUp. This shows that the slider followed the mouse at all.
    EXPECT_GT(settings.maxTokens(), 2048);

    QQuickItem *temperature = named(u"temperatureSlider"_s);
    temperature->setProperty("value", 0.7000000001);
    // Setting the property from code is not a user's move, so the slider's moved signal is raised
    // by hand to run the handler that stores the value.
    QMetaObject::invokeMethod(temperature, "moved");
    EXPECT_EQ(named(u"temperatureValue"_s)->property("text").toString(), u"0.7"_s);
    EXPECT_EQ(storedDefaults().doubleValue(u"ai_temperature"_s), 0.7);
    // 1.25 is exact in binary and so a true tie between 1.2 and 1.3. Label and file must both
    // round it up; two different ways of rounding could disagree here.
    temperature->setProperty("value", 1.25);
    QMetaObject::invokeMethod(temperature, "moved");
    EXPECT_EQ(named(u"temperatureValue"_s)->property("text").toString(), u"1.3"_s);
    EXPECT_EQ(storedDefaults().doubleValue(u"ai_temperature"_s), 1.3);

    QQuickItem *iterations = named(u"iterationsSlider"_s);
    EXPECT_EQ(iterations->property("from").toDouble(), 3);
    EXPECT_EQ(iterations->property("to").toDouble(), 20);
    EXPECT_EQ(iterations->property("stepSize").toDouble(), 1);
}

TEST_F(SettingsViewsTest, AToolWithoutEntriesShowsWhatIsAppliedAndAChangeWritesOnlyItsEntry)
{
    // Neither map has an entry for the shell tool, so its row has to show the fallback: switched
    // on, and confirmed always.
    agent.setEnabledTools({{u"filesystem"_s, true}, {u"applescript"_s, false}});
    agent.setToolConfirmationSettings({{u"filesystem"_s, ToolConfirmationLevel::never}});
    showSheet();
    QQuickItem *shell = findButton(*window, u"Shell Commands"_s);
    ASSERT_TRUE(shell);
    EXPECT_TRUE(shell->property("checked").toBool());
    QQuickItem *level = named(u"level-shell"_s);
    ASSERT_TRUE(level);
    EXPECT_EQ(level->property("currentText").toString(), u"Always"_s);
    // Showing the fallback must not save it. A missing value counts as empty bytes, which pass as
    // well.
    EXPECT_FALSE(storedDefaults().dataValue(u"agent_enabled_tools"_s).value_or(QByteArray()).contains("shell"));

    clickItem(*window, shell);
    const std::optional<QByteArray> enabled = storedDefaults().dataValue(u"agent_enabled_tools"_s);
    ASSERT_TRUE(enabled);
    // Compared as parsed JSON, so the order of the keys does not matter. Only "shell" is new; the
    // other two entries are as they were set.
    EXPECT_EQ(json::parse(enabled->toStdString()), json::parse(R"({"filesystem":true,"shell":false,"applescript":false})"));

    // Raises the combo box's signal for a choice at index 2 without moving its own index. The text
    // checked at the end therefore changes only if the row follows the stored level. The shown "On
    // Write" is stored under the longer "On Write/Delete".
    QMetaObject::invokeMethod(level, "activated", Q_ARG(int, 2));
    const std::optional<QByteArray> levels = storedDefaults().dataValue(u"agent_tool_confirmations"_s);
    ASSERT_TRUE(levels);
    EXPECT_EQ(json::parse(levels->toStdString()), json::parse(R"({"filesystem":"Never","shell":"On Write/Delete"})"));
    EXPECT_EQ(level->property("currentText").toString(), u"On Write"_s);
}

TEST_F(SettingsViewsTest, TheAgentModelIsAFieldUntilModelsArriveAndItsDefaultEntryStoresNothing)
{
    settings.setAgentModel(u"llama3:latest"_s);
    showSheet();
    ASSERT_TRUE(waitUntil([&] { return texts().contains(u"Cannot connect to Ollama"_s); }));
    EXPECT_TRUE(named(u"agentModelField"_s));
    EXPECT_FALSE(named(u"agentModelPicker"_s));
    EXPECT_TRUE(texts().contains(u"No models found"_s));

    const auto server = serveModels({"llama3:latest"});
    // The sheet is already open and has failed once, so the new address is tried by asking for a
    // refresh.
    click(u"Refresh"_s);
    ASSERT_TRUE(waitUntil([&] { return named(u"agentModelPicker"_s) != nullptr; }));
    EXPECT_FALSE(named(u"agentModelField"_s));
    QQuickItem *picker = named(u"agentModelPicker"_s);
    // The stored name is marked once the entries have settled.
    EXPECT_TRUE(waitUntil([&] { return picker->property("currentText").toString() == u"llama3:latest"; }))
        << picker->property("currentText").toString().toStdString();
    EXPECT_EQ(picker->property("model").toStringList().first(), u"Default (llama3.2:3b)"_s);
    // Index 0 is the default entry. Its label "Default (llama3.2:3b)" must not be stored as if it
    // were a model name; choosing it empties the setting.
    QMetaObject::invokeMethod(picker, "activated", Q_ARG(int, 0));
    EXPECT_EQ(settings.agentModel(), QString());
    EXPECT_EQ(storedDefaults().stringValue(u"ai_agent_model"_s), QString());
}

class ModelPopoverTest : public SettingsViewsTest {
protected:
    // Handed to the QML as a bare pointer. TearDown resets the window before this member is
    // destroyed, so the popover never outlives it.
    ChatWindowState windowState;

    void showPicker()
    {
        // Set before the popover is shown, so that a later false can only come from the popover
        // closing itself.
        windowState.setShowModelPicker(true);
        show(u"Views/ModelPicker.qml"_s, QSize(300, 460), {{u"windowState"_s, QVariant::fromValue(&windowState)}});
    }
};

TEST_F(ModelPopoverTest, ChoosingARowStoresTheFullIdAndCloses)
{
    settings.setProvider(AIProvider::OpenRouter);
    showPicker();
    EXPECT_TRUE(texts().contains(u"meta-llama/llama-3.2-3b-instruct:free"_s));
    EXPECT_TRUE(texts().contains(u"POPULAR MODELS"_s));
    // The row goes by the short name, while the stored id keeps its prefix: "gpt-4o" on screen,
    // "openai/gpt-4o" in the settings.
    click(u"gpt-4o"_s);
    EXPECT_EQ(settings.model(), u"openai/gpt-4o"_s);
    EXPECT_EQ(storedDefaults().stringValue(u"ai_model"_s), u"openai/gpt-4o"_s);
    EXPECT_FALSE(windowState.showModelPicker());
}

TEST_F(ModelPopoverTest, ManageModelsClosesBeforeTheSettingsAreAskedFor)
{
    settings.setProvider(AIProvider::OpenAI);
    showPicker();
    QStringList events;
    QObject::connect(&windowState, &ChatWindowState::showModelPickerChanged, &windowState, [&] {
        // Only the change to false is recorded, so the list holds closings and nothing else from
        // this signal.
        if (!windowState.showModelPicker())
            events.append(u"closed"_s);
    });
    const auto observer = QObject::connect(&AppEvents::shared(), &AppEvents::openSettings, &windowState,
                                           [&] { events.append(u"openSettings"_s); });
    click(u"Manage models"_s);
    // AppEvents is shared by the whole process and windowState outlives this body, so the
    // connection is cut before the local list it writes to goes away.
    QObject::disconnect(observer);
    // Comparing the whole list checks the order and also that each event came exactly once.
    EXPECT_EQ(events, (QStringList{u"closed"_s, u"openSettings"_s}));
}

TEST_F(ModelPopoverTest, OllamaWithoutAServerOffersRefreshAndNoErrorText)
{
    showPicker();
    ASSERT_TRUE(waitUntil([&] { return texts().contains(u"No models found"_s); }));
    EXPECT_TRUE(findButton(*window, u"Refresh"_s));
    // The settings sheet does show this text in the same situation; the popover leaves it out.
    EXPECT_FALSE(texts().contains(u"Cannot connect to Ollama"_s));
    EXPECT_TRUE(texts().contains(u"llama3.2:3b"_s));

    // Served in reverse order, so finding "a:latest" ahead of "b:latest" shows that the list is
    // sorted and not just passed on.
    const auto server = serveModels({"b:latest", "a:latest"});
    click(u"Refresh"_s);
    ASSERT_TRUE(waitUntil([&] { return texts().contains(u"LOCAL MODELS"_s); }));
    EXPECT_LT(texts().indexOf(u"a:latest"_s), texts().indexOf(u"b:latest"_s));
}

} // namespace
