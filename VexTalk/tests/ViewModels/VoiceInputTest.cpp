// Voice input's states over the scripted speech layer: results replacing the composer text,
// the stops by result, error and button, the refusals on standard output, and the starting
// state that keeps two quick presses from opening two audio inputs.
#include "ViewModels/ViewModelFixture.h"

#include "StandardOutputFile.h"
#include "ViewModels/ChatWindowState.h"
#include "ViewModels/VoiceInputController.h"
#include "fakes/ScriptedSpeechRecognizer.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>

namespace {

// Upper limit in milliseconds for a qWaitFor in these tests. The wait returns as soon as its
// condition holds, so a passing case does not spend the ten seconds.
constexpr int kWaitMs = 10000;

// One case's world: the scripted layer, the window state, a fresh view model and the
// controller, with standard output caught.
struct VoiceWorld {
    explicit VoiceWorld(std::unique_ptr<ChatViewModel> viewModel) : model(std::move(viewModel))
    {
        // Connected without a context object, both lambdas run directly inside the emitting call.
        // Text and recording changes therefore land in one list in the order they were emitted,
        // which the cases rely on to tell "text, then stop" from "stop, then text".
        QObject::connect(model.get(), &ChatViewModel::inputTextChanged, [this] { changes.append(u"text "_s + model->inputText()); });
        QObject::connect(&windowState, &ChatWindowState::isRecordingVoiceChanged, [this] {
            changes.append(windowState.isRecordingVoice() ? u"recording"_s : u"stopped"_s);
        });
    }

    StandardOutputFile output;
    // The changes of the composer text and of the recording flag, in order.
    QStringList changes;
    ScriptedSpeechRecognizer speech;
    ChatWindowState windowState;
    std::unique_ptr<ChatViewModel> model;
    // Declared last because its initializer binds the speech layer, the window state and the
    // model, which must exist by then. It is held by pointer so that a case's world can drop the
    // controller early and look at what it leaves behind.
    std::unique_ptr<VoiceInputController> voice = std::make_unique<VoiceInputController>(speech, windowState, *model);

    [[nodiscard]] bool recording() const { return windowState.isRecordingVoice(); }
    // Starts and waits until the start has ended, recording or refused.
    void start()
    {
        voice->startVoiceRecording();
        // A failed ASSERT leaves only this helper, not the case that called it. startRecording()
        // therefore checks the recording flag itself instead of relying on this wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !voice->isStarting(); }, kWaitMs));
    }
    void startRecording()
    {
        start();
        ASSERT_TRUE(recording());
    }
    // Lets the posted reports run.
    static void settle()
    {
        // The second pass gives a turn to work that the first one queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void waitForText(const QString &text) const
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->inputText() == text; }, kWaitMs)) << model->inputText().toStdString();
    }
    // Nothing of a recording is left open.
    void expectClosed() const
    {
        EXPECT_FALSE(recording());
        EXPECT_EQ(speech.audioInputsOpen, 0);
        EXPECT_EQ(speech.audioInputsRunning, 0);
        EXPECT_EQ(speech.tapsInstalled, 0);
        // Holds for a refused start too, where both counts are 0. After a real recording, the
        // recognition must have been cancelled even if it already delivered its final result.
        EXPECT_EQ(speech.recognitionsStarted, speech.recognitionsCancelled);
        EXPECT_FALSE(voice->isStarting());
    }
};

class VoiceInputTest : public ViewModelFixture {};

// With printsLine false the loop checks that standard output stayed empty; a case that sets it
// compares the printed text itself.
struct VoiceCase {
    const char *name;
    bool printsLine;
    std::function<void(VoiceWorld &)> run;
};

TEST_F(VoiceInputTest, States)
{
    const QList<VoiceCase> cases{
        {"partial results replace the typed text with the transcription so far", false,
         [](VoiceWorld &t) {
             // With text already in the composer, appending would give "typed beforehel". Waiting
             // for exactly "hel" and then "hello world" shows that a partial result replaces the
             // whole text.
             t.model->setInputText(u"typed before"_s);
             t.startRecording();
             EXPECT_EQ(t.speech.loadedLocales, QStringList{u"en-US"_s});
             EXPECT_EQ(t.speech.tapFramesPerBuffer, 1024);
             ASSERT_TRUE(t.speech.lastRequest);
             EXPECT_TRUE(t.speech.lastRequest->shouldReportPartialResults());
             t.speech.report(partialResult(u"hel"_s));
             t.waitForText(u"hel"_s);
             t.speech.report(partialResult(u"hello world"_s));
             t.waitForText(u"hello world"_s);
             EXPECT_TRUE(t.recording());
             EXPECT_EQ(t.speech.audioInputsRunning, 1);
         }},
        {"a final result sets the text, then stops", false,
         [](VoiceWorld &t) {
             t.startRecording();
             // Drops the "recording" entry made by the start, so the comparison below sees just
             // the text change and the stop.
             t.changes.clear();
             t.speech.report(finalResult(u"hello world"_s));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !t.recording(); }, kWaitMs));
             EXPECT_EQ(t.changes, (QStringList{u"text hello world"_s, u"stopped"_s}));
             EXPECT_TRUE(t.speech.lastRequest->isAudioEnded());
             t.expectClosed();
         }},
        {"an error after a partial stops and keeps the partial", false,
         [](VoiceWorld &t) {
             t.startRecording();
             t.speech.report(partialResult(u"hel"_s));
             // Reported without waiting for the partial to arrive, so the stop must not cost the
             // text that was sent before it.
             t.speech.report(recognitionError(u"No speech detected"_s));
             ASSERT_TRUE(QTest::qWaitFor([&] { return !t.recording(); }, kWaitMs));
             EXPECT_EQ(t.model->inputText(), u"hel"_s);
             t.expectClosed();
         }},
        {"the button stops a recording and keeps the last transcription", false,
         [](VoiceWorld &t) {
             t.voice->toggleVoiceInput();
             ASSERT_TRUE(QTest::qWaitFor([&] { return t.recording(); }, kWaitMs));
             t.speech.report(partialResult(u"where is"_s));
             t.waitForText(u"where is"_s);
             // The second press is checked without a wait: stopping has to close everything within
             // the call, while the start above needed time to get its answer.
             t.voice->toggleVoiceInput();
             EXPECT_EQ(t.model->inputText(), u"where is"_s);
             t.expectClosed();
         }},
        {"a denial is printed and opens no audio", true,
         [](VoiceWorld &t) {
             t.speech.authorization = SpeechAuthorizationStatus::Denied;
             t.start();
             EXPECT_EQ(t.output.text(), u"Speech recognition not authorized\n"_s);
             EXPECT_EQ(t.speech.audioInputsOpened, 0);
             // No locale loaded means the refusal came before a recogniser was set up.
             EXPECT_TRUE(t.speech.loadedLocales.isEmpty());
             t.expectClosed();
         }},
        {"an unavailable recogniser is printed", true,
         [](VoiceWorld &t) {
             t.speech.recognizerAvailable = false;
             t.start();
             EXPECT_EQ(t.output.text(), u"Speech recognizer not available\n"_s);
             EXPECT_EQ(t.speech.audioInputsOpened, 0);
             t.expectClosed();
         }},
        {"an audio start that fails is printed and closed; the next start records", true,
         [](VoiceWorld &t) {
             // One failure is listed, so the first start meets it and the second one succeeds.
             t.speech.audioStartFailures = {u"No audio input device"_s};
             t.start();
             EXPECT_EQ(t.output.text(), u"Failed to start audio engine: No audio input device\n"_s);
             // audioInputsOpened counts openings and audioInputsOpen what is open now: this failed
             // start leaves them at 1 and 0.
             EXPECT_EQ(t.speech.audioInputsOpened, 1);
             EXPECT_EQ(t.speech.recognitionsStarted, 0);
             t.expectClosed();
             t.startRecording();
             EXPECT_EQ(t.speech.audioInputsOpen, 1);
             EXPECT_EQ(t.speech.audioInputsRunning, 1);
             EXPECT_EQ(t.speech.tapsInstalled, 1);
         }},
        {"two starts before the first answer open one audio input", false,
         [](VoiceWorld &t) {
             // Holding the answer back keeps the first start pending while the second arrives.
             // With the third call, made while recording, three starts still add up to one
             // request, one input and one recognition.
             t.speech.holdAuthorization = true;
             t.voice->startVoiceRecording();
             t.voice->startVoiceRecording();
             t.speech.answerAuthorization();
             ASSERT_TRUE(QTest::qWaitFor([&] { return t.recording(); }, kWaitMs));
             t.voice->startVoiceRecording();  // while recording
             t.settle();
             EXPECT_EQ(t.speech.authorizationRequests, 1);
             EXPECT_EQ(t.speech.audioInputsOpened, 1);
             EXPECT_EQ(t.speech.recognitionsStarted, 1);
         }},
        {"a stop while idle and a stop posted after a stop change nothing", false,
         [](VoiceWorld &t) {
             t.model->setInputText(u"typed"_s);
             t.changes.clear();
             t.voice->stopVoiceRecording();
             EXPECT_TRUE(t.changes.isEmpty());
             t.startRecording();
             t.speech.report(finalResult(u"hello"_s));  // posts the text and a stop
             // Runs before the posted text and stop are delivered. The late text still reaches the
             // composer, but the late stop must not add a second "stopped", so the expected order
             // is recording, stopped, text.
             t.voice->stopVoiceRecording();
             t.expectClosed();
             t.settle();
             EXPECT_EQ(t.model->inputText(), u"hello"_s);
             EXPECT_EQ(t.changes, (QStringList{u"recording"_s, u"stopped"_s, u"text hello"_s}));
             t.expectClosed();
         }},
    };
    for (const VoiceCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new view model per case, but makeViewModel() opens the database only when there is
        // none yet, so the cases share the fixture's database and defaults.
        VoiceWorld world(makeViewModel());
        c.run(world);
        if (!c.printsLine) {
            EXPECT_EQ(world.output.text(), QString());
        }
        EXPECT_EQ(world.model->errorMessage(), std::nullopt);  // no refusal reaches the banner
        // Some cases end while still recording, such as the one with partial results. Destroying
        // the controller must close their audio input as well.
        world.voice.reset();
        EXPECT_EQ(world.speech.audioInputsOpen, 0);
    }
}

} // namespace
