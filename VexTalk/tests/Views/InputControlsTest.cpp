// The composer's controls and file chips in the input area, under the offscreen platform, over
// a view model with scripted services, a window state and voice input on the scripted speech
// layer: the mode and agent toggles, the model, prompt, screenshot, attach and voice buttons,
// and the chips' removal.
#include "ViewModels/ViewModelFixture.h"

#include "Platform/Logger.h"
#include "Utilities/Formatters.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/VoiceInputController.h"
#include "Views/PreviewRegistry.h"
#include "Views/PreviewRenderer.h"
#include "Views/QmlModule.h"
#include "Views/QuickItems.h"
#include "TestData.h"
#include "fakes/ScriptedSpeechRecognizer.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

namespace {

// TearDown filters the captured log by this label; if it no longer matched the label Qt's messages
// are logged under, the warning check would find nothing and pass without testing.
const QString kQtLabel = u"com.morlenco.vextalk.Qt"_s;
constexpr int kWaitMs = 10000;

// The toggles change their name with their state, so finding one of these names is itself a state
// check, and a click names the state it expects to leave.
const QString kChatMode = u"Chat mode (AI-powered)"_s;
const QString kSearchMode = u"Search mode (direct results)"_s;
const QString kAgentOff = u"Enable Agent mode for AI to use tools"_s;
const QString kAgentOn = u"Agent mode ON - AI can use tools (files, shell, AppleScript)"_s;

// The view shows the view model and the window state, and the voice controller works on both plus
// the scripted speech layer. The members are declared in that order of need, so even without
// TearDown the window goes before the engine and the controller before what it refers to.
class InputControlsTest : public ViewModelFixture {
protected:
    QString folder = QString::fromStdString((dir.path() / "project").string());
    LogCapture capture;
    std::unique_ptr<ChatViewModel> model;
    ChatWindowState windowState;
    ScriptedSpeechRecognizer speech;
    std::unique_ptr<VoiceInputController> voice;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;

    void SetUp() override
    {
        // mkpath also creates missing parents, so this one call makes the project folder and,
        // inside it, .vexdig.db as a directory, before the view model is given the folder.
        QDir().mkpath(folder + u"/.vexdig.db"_s);
        model = makeViewModel();
        model->setActiveFolderPath(folder);
        model->createNewThread();
        voice = std::make_unique<VoiceInputController>(speech, windowState, *model);
        // The view is handed no voice controller, so its button can only raise this request on the
        // window state; without the connection the voice test's first click would start nothing.
        QObject::connect(&windowState, &ChatWindowState::voiceInputToggleRequested, voice.get(),
                         &VoiceInputController::toggleVoiceInput);
        addVexTalkImportPath(engine);
        QStringList errors;
        window = PreviewRenderer::create(engine, QUrl(QLatin1String(PreviewRegistry::kModuleUrl) + u"Views/InputAreaView.qml"_s),
                                         {{u"viewModel"_s, QVariant::fromValue(model.get())},
                                          {u"windowState"_s, QVariant::fromValue(&windowState)}},
                                         QSize(1000, 200), &errors);
        // A fatal failure in SetUp keeps the test body from running, so the tests use the window
        // without a check of their own.
        ASSERT_TRUE(window) << errors.join(u'\n').toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override
    {
        // The window goes first because its items still refer to the view model and the window
        // state. The log is read last, so that warnings raised during this destruction count as
        // failures too.
        window.reset();
        voice.reset();
        for (const LogRecord &record : capture.records(kQtLabel, LogLevel::Warning))
            ADD_FAILURE() << record.text.toStdString();
    }

    // The visible button named `name`, or null.
    [[nodiscard]] QQuickItem *button(const QString &name) const { return findButton(*window, name); }
    // A failed assertion in here leaves this helper but not the test, which goes on with its next
    // line.
    void click(const QString &name)
    {
        QQuickItem *item = button(name);
        ASSERT_TRUE(item) << "no visible button " << name.toStdString();
        (void)window->grabWindow();  // lays the row out
        clickItem(*window, item);
    }
    [[nodiscard]] QStringList chipNames() const
    {
        QStringList names;
        QQuickItem *row = findNamed(window->contentItem(), u"chipRow"_s);
        const QQuickItem *content = row->property("contentItem").value<QQuickItem *>();
        QList<QQuickItem *> chips;
        for (QQuickItem *item : content->childItems()) {
            if (item->isVisible() && findNamed(item, u"fileName"_s))
                chips.append(item);
        }
        // childItems follows the stacking order, which need not be the order on screen; sorting by
        // x gives the names from left to right.
        std::sort(chips.begin(), chips.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
        for (QQuickItem *chip : chips)
            names.append(findNamed(chip, u"fileName"_s)->property("text").toString());
        return names;
    }
};

TEST_F(InputControlsTest, TheModeToggleSwitchesModesAndTheAgentToggleKeepsItsStateWhileHidden)
{
    ASSERT_TRUE(button(kChatMode));
    ASSERT_TRUE(button(kAgentOff));
    // Emptied first, so that the folder found afterwards must have come from the click and not
    // from the setup.
    agent->workingDirectory.clear();
    click(kAgentOff);
    EXPECT_TRUE(model->agentModeEnabled());
    EXPECT_EQ(agent->workingDirectory, folder);  // the first click on hands the folder to the agent
    EXPECT_EQ(storedValue(u"agentModeEnabled"_s), DefaultsValue(true));
    ASSERT_TRUE(button(kAgentOn));

    click(kChatMode);
    EXPECT_EQ(model->searchMode(), SearchMode::search);
    EXPECT_EQ(storedValue(u"searchMode"_s), DefaultsValue(u"Search"_s));
    EXPECT_TRUE(button(kSearchMode));
    // Both names are looked for, because a toggle that stayed visible but switched off would pass
    // a check for the on name alone.
    EXPECT_FALSE(button(kAgentOn));
    EXPECT_FALSE(button(kAgentOff));
    EXPECT_TRUE(model->agentModeEnabled());

    click(kSearchMode);
    EXPECT_EQ(model->searchMode(), SearchMode::chat);
    EXPECT_EQ(storedValue(u"searchMode"_s), DefaultsValue(u"Chat"_s));
    ASSERT_TRUE(button(kAgentOn));  // back with its old state
    click(kAgentOn);
    EXPECT_FALSE(model->agentModeEnabled());
    EXPECT_TRUE(button(kAgentOff));
}

TEST_F(InputControlsTest, TheToolbarButtonsSetTheirFlagsAndAskForTheirActions)
{
    QSignalSpy screenshots(&windowState, &ChatWindowState::screenshotRequested);
    QSignalSpy pickers(&windowState, &ChatWindowState::filePickerRequested);
    // Only the flag here: the picker's popover would cover this short window's buttons.
    findNamed(window->contentItem(), u"leftCluster"_s)->setProperty("modelPickerView", QUrl());
    click(u"Switch model"_s);
    EXPECT_TRUE(windowState.showModelPicker());
    click(u"Switch model"_s);
    EXPECT_FALSE(windowState.showModelPicker());
    // Two clicks leave the flag set, so this button sets it, where the model button toggles and
    // its second click cleared the flag.
    click(u"Prompts Library (Ctrl+P)"_s);
    click(u"Prompts Library (Ctrl+P)"_s);
    EXPECT_TRUE(windowState.showPromptsLibrary());
    click(u"Screenshot (Ctrl+Shift+S)"_s);
    EXPECT_EQ(screenshots.count(), 1);
    click(u"Attach file (Ctrl+Shift+A)"_s);
    EXPECT_EQ(pickers.count(), 1);
    EXPECT_EQ(screenshots.count(), 1);
}

// Flag and popover have to follow each other both ways. The test closes the popover from inside
// the picker, by the button and by a click elsewhere, and each round starts from a cleared flag,
// since the button toggles.
TEST_F(InputControlsTest, TheModelPopoverShowsThePickerWhileTheFlagIsSet)
{
    QQuickItem *controls = findNamed(window->contentItem(), u"leftCluster"_s);
    ASSERT_TRUE(controls);
    QObject *popover = controls->findChild<QObject *>(u"modelPopover"_s);
    ASSERT_TRUE(popover);
    // A popup counts as opened once its enter transition is over, so the tests wait for this
    // before they click inside it.
    const auto shown = [&] { return popover->property("opened").toBool(); };
    controls->setProperty("modelPickerView", QUrl());
    click(u"Switch model"_s);
    ASSERT_TRUE(windowState.showModelPicker());
    EXPECT_FALSE(popover->property("visible").toBool());  // no picker view yet: no popover
    click(u"Switch model"_s);
    ASSERT_FALSE(windowState.showModelPicker());

    controls->setProperty("modelPickerView", QUrl::fromLocalFile(testDataPath(u"qml/StandInModelPicker.qml")));
    click(u"Switch model"_s);
    ASSERT_TRUE(QTest::qWaitFor(shown, kWaitMs));
    click(u"Use model"_s);  // the picker clears the flag
    EXPECT_FALSE(windowState.showModelPicker());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(); }, kWaitMs));

    click(u"Switch model"_s);
    ASSERT_TRUE(QTest::qWaitFor(shown, kWaitMs));
    // This press also lands outside the popover. If the press cleared the flag and the click then
    // toggled it, the popover would come back, so both the flag and the closing are checked.
    click(u"Switch model"_s);  // the button again
    EXPECT_FALSE(windowState.showModelPicker());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown(); }, kWaitMs));

    click(u"Switch model"_s);
    ASSERT_TRUE(QTest::qWaitFor(shown, kWaitMs));
    clickItem(*window, findNamed(window->contentItem(), u"inputField"_s));  // outside the popover
    // Here the closing starts at the popover and the flag must follow; a flag left set would make
    // the next click on the button clear it and show nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown() && !windowState.showModelPicker(); }, kWaitMs));
}

TEST_F(InputControlsTest, TheVoiceButtonStartsOrStopsByState)
{
    click(u"Voice input"_s);
    EXPECT_EQ(speech.authorizationRequests, 1);
    // Recording may begin some time after the click, so the start is waited for, while the stop
    // below must have taken effect when the click returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windowState.isRecordingVoice(); }, kWaitMs));
    ASSERT_TRUE(button(u"Stop recording"_s));
    EXPECT_FALSE(button(u"Voice input"_s));
    click(u"Stop recording"_s);
    EXPECT_FALSE(windowState.isRecordingVoice());
    // Stopping has to close the audio input as well as clear the flag, and must not ask for
    // authorization a second time.
    EXPECT_EQ(speech.audioInputsOpen, 0);
    EXPECT_EQ(speech.authorizationRequests, 1);
    EXPECT_TRUE(button(u"Voice input"_s));
}

TEST_F(InputControlsTest, RemovingTheMiddleChipRemovesExactlyThatFile)
{
    const QDateTime added = at("2024-05-01T10:00:00Z");
    model->setAttachedFiles({{u"A1"_s, u"notes.txt"_s, u"/work/notes.txt"_s, 1234, u"text/plain"_s, added},
                             {u"A2"_s, u"plan.md"_s, u"/work/plan.md"_s, 2'500'000, u"text/markdown"_s, added},
                             {u"A3"_s, u"shot.png"_s, u"/work/shot.png"_s, 0, u"image/png"_s, added}});
    (void)window->grabWindow();
    EXPECT_EQ(chipNames(), (QStringList{u"notes.txt"_s, u"plan.md"_s, u"shot.png"_s}));
    // The expected size comes from the same formatter, so a change of its wording does not break
    // this test.
    EXPECT_TRUE(PreviewRenderer::visibleTexts(*window).contains(formatByteCount(2'500'000)));
    click(u"Remove plan.md"_s);
    // The model is compared by id and the chips by name, so a chip that vanished without its file,
    // or the reverse, is noticed.
    QStringList ids;
    for (const AttachedFile &file : model->attachedFiles())
        ids.append(file.id);
    EXPECT_EQ(ids, (QStringList{u"A1"_s, u"A3"_s}));
    (void)window->grabWindow();
    EXPECT_EQ(chipNames(), (QStringList{u"notes.txt"_s, u"shot.png"_s}));
}

} // namespace
