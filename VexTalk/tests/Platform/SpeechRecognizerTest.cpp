// The real speech layer: pocketsphinx on speech made by espeak-ng, the model check that keeps
// broken model files from ending the app, and the microphone without an input device.
#include "Platform/CancelToken.h"
#include "Platform/MicrophoneAudioInput.h"
#include "Platform/PocketSphinxRecognizer.h"
#include "Platform/SpeechAudioRequest.h"
#include "Platform/SpeechError.h"

#include "AwaitTask.h"
#include "SpeechFixtures.h"
#include "test_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>

namespace {

using namespace std::chrono_literals;

const QString kLocale = QStringLiteral("en-US");

// Collects the updates of a recognition from its worker thread.
class UpdateRecorder {
public:
    // The returned closure holds a bare pointer to this recorder, so the recorder has to outlive
    // any recognition that may still call it. The tests declare it before the task, which is
    // therefore destroyed first.
    SpeechResultHandler handler()
    {
        return [this](const SpeechRecognitionUpdate &update) {
            {
                const std::lock_guard lock(m_mutex);
                m_updates.push_back(update);
            }
            // Notified after the lock is released, so that the woken thread does not run straight
            // into a held mutex.
            m_changed.notify_all();
        };
    }

    // Waits (at most `limit`) for a final result or an error; false when none came.
    bool waitForEnd(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is checked before the first wait, so an end that came earlier is not
        // missed. It looks only at the last update, and it reads `result` when `error` is empty,
        // so an update has to hold one of the two.
        return m_changed.wait_for(lock, limit, [this] {
            return !m_updates.empty() && (m_updates.back().error || m_updates.back().result->isFinal);
        });
    }

    // Returns a copy made under the lock, since the worker thread may still append while a test
    // reads.
    std::vector<SpeechRecognitionUpdate> updates() const
    {
        const std::lock_guard lock(m_mutex);
        return m_updates;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SpeechRecognitionUpdate> m_updates;
};

// Sets the probe path over whatever `base` holds. A test that wants a different probe has to build
// its settings without this helper.
PocketSphinxSettings settings(PocketSphinxSettings base = {})
{
    base.probeProgram = QString::fromUtf8(VEXTALK_SPEECH_PROBE);
    return base;
}

class SpeechRecognizerTest : public testing::Test {
protected:
    // The counter goes up before it is used, so the first file is speech-1.wav and a second call
    // in the same test does not overwrite it. A failed synthesis marks the test as failed but
    // still returns the path.
    QString spoken(const QString &text, double silenceSeconds)
    {
        const QString path = folder.filePath(QStringLiteral("speech-%1.wav").arg(++files));
        EXPECT_TRUE(writeSpokenWav(text, path, silenceSeconds));
        return path;
    }

    // Removed with the recordings in it when the fixture object goes. Objects local to a test body
    // are destroyed before that.
    QTemporaryDir folder;
    int files = 0;
};

TEST_F(SpeechRecognizerTest, AFileAtRealTimePaceGivesPartialResultsThenAFinalOne)
{
    PocketSphinxRecognizer layer(settings({.audioFile = spoken(QStringLiteral("hello world"), 1.5),
                                           .audioFilePace = AudioFilePace::RealTime}));
    EXPECT_EQ(awaitTask(layer.requestAuthorization()), SpeechAuthorizationStatus::Authorized);
    ASSERT_TRUE(awaitTask(layer.loadRecognizer(kLocale, {})));

    auto request = std::make_shared<SpeechAudioRequest>();
    request->setShouldReportPartialResults(true);
    auto input = layer.openAudioInput();
    // The tap comes before the start, so the request is already in place when the first audio
    // arrives.
    input->installTap(1024, request);
    input->start();
    UpdateRecorder recorder;
    auto task = layer.startRecognition(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd(120s));
    task->cancel();
    input->stop();

    // The decoder's accuracy on synthetic speech is modest: only the shape is checked.
    const auto updates = recorder.updates();
    // At least one partial result and the final one.
    ASSERT_GE(updates.size(), 2U);
    QString previous;
    // Goes over the updates before the last: with three updates it checks 0 and 1. Adding to `i`
    // rather than subtracting from the unsigned size keeps the bound from wrapping.
    for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
        ASSERT_TRUE(updates[i].result && !updates[i].error);
        EXPECT_FALSE(updates[i].result->isFinal);
        EXPECT_FALSE(updates[i].result->bestTranscription.isEmpty());
        // Only neighbours are compared, so a text may come back after a different one. `previous`
        // starts empty, which the first partial result has already been shown not to be.
        EXPECT_NE(updates[i].result->bestTranscription, previous) << "a partial result repeated";
        previous = updates[i].result->bestTranscription;
    }
    // The message reads `error`, which is there just when `result` is not. The streamed part is
    // evaluated only if the assertion fails.
    ASSERT_TRUE(updates.back().result) << updates.back().error->toStdString();
    EXPECT_TRUE(updates.back().result->isFinal);
    EXPECT_FALSE(updates.back().result->bestTranscription.isEmpty());
}

TEST_F(SpeechRecognizerTest, SilenceAfterSpeechEndsTheRecognitionWhileAudioStillComes)
{
    const std::vector<qint16> speech = readWavSamples(spoken(QStringLiteral("good morning"), 2.0));
    // Catches a missing or very short recording here rather than as a long wait further down.
    ASSERT_GT(speech.size(), 16000U);
    PocketSphinxRecognizer layer(settings());
    ASSERT_TRUE(awaitTask(layer.loadRecognizer(kLocale, {})));
    auto request = std::make_shared<SpeechAudioRequest>();
    // Appends pieces of 1024 samples and then the rest: 2500 samples would go in as 1024, 1024 and
    // 452.
    for (std::size_t start = 0; start < speech.size(); start += 1024)
        request->append(std::span(speech).subspan(start, std::min<std::size_t>(1024, speech.size() - start)));
    // The audio never ends: only the speech detection can end the recognition.
    UpdateRecorder recorder;
    auto task = layer.startRecognition(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd(120s));
    const auto updates = recorder.updates();
    ASSERT_TRUE(updates.back().result) << updates.back().error->toStdString();
    EXPECT_TRUE(updates.back().result->isFinal);
    // Partial results were never switched on for this request, so off is its default, and the
    // single update below must be the final result.
    EXPECT_FALSE(request->shouldReportPartialResults());
    EXPECT_EQ(updates.size(), 1U) << "partial results that were not asked for";
}

TEST_F(SpeechRecognizerTest, AudioThatEndsWithoutSpeechIsAnError)
{
    PocketSphinxRecognizer layer(settings());
    ASSERT_TRUE(awaitTask(layer.loadRecognizer(kLocale, {})));
    auto request = std::make_shared<SpeechAudioRequest>();
    const std::vector<qint16> silence(16000, 0);
    request->append(silence);
    // Closes the audio after the silent samples. With no speech to detect, the end of the audio is
    // what finishes this recognition.
    request->endAudio();
    UpdateRecorder recorder;
    auto task = layer.startRecognition(request, recorder.handler());
    ASSERT_TRUE(recorder.waitForEnd(120s));
    const auto updates = recorder.updates();
    // Stops the test before `updates[0]` is read from an empty list.
    ASSERT_EQ(updates.size(), 1U);
    ASSERT_TRUE(updates[0].error);
    EXPECT_EQ(*updates[0].error, QStringLiteral("No speech was recognized"));
}

TEST_F(SpeechRecognizerTest, ARecognitionCancelledWhileWaitingForAudioReportsNothing)
{
    PocketSphinxRecognizer layer(settings());
    ASSERT_TRUE(awaitTask(layer.loadRecognizer(kLocale, {})));
    auto request = std::make_shared<SpeechAudioRequest>();
    UpdateRecorder recorder;
    auto task = layer.startRecognition(request, recorder.handler());
    task->cancel();  // returns although no audio ever comes
    // A second cancel of the same task must do no harm.
    task->cancel();
    EXPECT_TRUE(recorder.updates().empty());
    // The decoder is free again for the next recognition.
    auto next = layer.startRecognition(request, recorder.handler());
    // The second recognition gets the same request, now ended without a single sample, so it has
    // to finish by itself. The wait accepts an error as well as a final result. It would time out
    // if the cancelled recognition still held the decoder.
    request->endAudio();
    EXPECT_TRUE(recorder.waitForEnd(120s));
}

// A model folder of links to the installed files, with one of them replaced or left out.
class DamagedModel {
public:
    // `relativePath` is relative to the installed model folder, such as en-us/mdef. Without
    // `content` the file is left out; an empty array gives an empty file instead.
    DamagedModel(const QString &relativePath, const std::optional<QByteArray> &content)
    {
        const QString installed = PocketSphinxRecognizer::installedModelFolder();
        link(installed, m_folder.path(), relativePath, content);
    }
    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    // Copies the folder tree as real folders and links only the files. A damaged file is thus
    // written into the temporary folder and not through a link into the installed model.
    static void link(const QString &from, const QString &to, const QString &damaged,
                     const std::optional<QByteArray> &content)
    {
        // Without NoDotAndDotDot the recursion would enter the folder itself and its parent.
        for (const QFileInfo &entry : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            const QString target = to + u'/' + entry.fileName();
            // Measured from the installed root and not from `from`, so that inside the en-us
            // subfolder the name is still en-us/mdef and can match `damaged`.
            const QString relative = QDir(PocketSphinxRecognizer::installedModelFolder()).relativeFilePath(entry.filePath());
            if (entry.isDir()) {
                QDir().mkpath(target);
                link(entry.filePath(), target, damaged, content);
            } else if (relative != damaged) {
                QFile::link(entry.filePath(), target);
            } else if (content) {
                QFile file(target);
                if (file.open(QIODevice::WriteOnly))
                    file.write(*content);
            }
        }
    }

    // The links and the damaged file vanish with this object, so it has to live until the load is
    // over.
    QTemporaryDir m_folder;
};

// Rounds down, so 9 bytes give 4. A file that cannot be opened gives an empty array, which
// DamagedModel writes as an empty file.
QByteArray firstHalf(const QString &relativePath)
{
    QFile file(PocketSphinxRecognizer::installedModelFolder() + u'/' + relativePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(file.size() / 2);
}

TEST(PocketSphinxModel, BrokenOrMissingModelFilesLeaveTheRecognizerUnavailable)
{
    // Some of these make the library end the process that loads them; the test process lives on.
    struct Case {
        const char *name;
        QString file;
        std::optional<QByteArray> content;
    };
    const QList<Case> cases{
        {"dictionary missing", QStringLiteral("cmudict-en-us.dict"), std::nullopt},
        {"language model cut in half", QStringLiteral("en-us.lm.bin"), firstHalf(QStringLiteral("en-us.lm.bin"))},
        {"model definition cut in half", QStringLiteral("en-us/mdef"), firstHalf(QStringLiteral("en-us/mdef"))},
        {"mixture weights garbage", QStringLiteral("en-us/sendump"), QByteArray(4096, '\x5a')},
        {"transition matrices empty", QStringLiteral("en-us/transition_matrices"), QByteArray()},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Declared before the recognizer, so the folder is still there when the recognizer is
        // destroyed.
        const DamagedModel model(testCase.file, testCase.content);
        PocketSphinxRecognizer layer(settings({.modelFolder = model.path()}));
        EXPECT_FALSE(awaitTask(layer.loadRecognizer(kLocale, {})));
    }
}

TEST(PocketSphinxModel, OtherLocalesAMissingFolderOrAMissingProbeAreUnavailable)
{
    PocketSphinxRecognizer installed(settings());
    // The installed model and the probe are both in place here, so the locale alone has to cause
    // the refusal.
    EXPECT_FALSE(awaitTask(installed.loadRecognizer(QStringLiteral("de-DE"), {})));

    QTemporaryDir empty;
    // A path inside an empty temporary folder is sure not to exist.
    PocketSphinxRecognizer missing(settings({.modelFolder = empty.filePath(QStringLiteral("nothing"))}));
    EXPECT_FALSE(awaitTask(missing.loadRecognizer(kLocale, {})));

    // Built without settings(), which would put the real probe back. The model folder keeps its
    // default, so a model that cannot be checked has to count as unavailable.
    PocketSphinxRecognizer unchecked({.probeProgram = empty.filePath(QStringLiteral("no-probe"))});
    EXPECT_FALSE(awaitTask(unchecked.loadRecognizer(kLocale, {})));
}

TEST(MicrophoneAudioInput, WithoutAnInputDeviceTheStartFails)
{
    // The tests' fresh runtime folder holds no sound server.
    MicrophoneAudioInput input;
    input.installTap(1024, std::make_shared<SpeechAudioRequest>());
    // Caught by hand because the error's text is checked too, not just its type.
    try {
        input.start();
        ADD_FAILURE() << "started";
    } catch (const SpeechError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("No audio input device is available"));
    }
    // Stopping and removing the tap must also work after a start that failed.
    input.stop();
    input.removeTap();
}

} // namespace
