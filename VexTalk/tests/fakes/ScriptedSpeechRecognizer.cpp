/*
 * Stands in for the speech layer by counting what its audio inputs and recognition tasks do and by
 * passing scripted updates to one handler. Inputs and tasks hold a reference to the recogniser and
 * change its public counters directly. Recognitions are numbered from 1 as they start; the handler
 * belongs to the highest number, and a mutex guards it because updates arrive on another thread.
 */
#include "fakes/ScriptedSpeechRecognizer.h"

#include "Platform/Async.h"
#include "Platform/SpeechError.h"

#include <thread>

class ScriptedAudioInput final : public SpeechAudioInput {
public:
    explicit ScriptedAudioInput(ScriptedSpeechRecognizer &layer) : m_layer(layer)
    {
        ++m_layer.audioInputsOpened;
        ++m_layer.audioInputsOpen;
    }
    ~ScriptedAudioInput() override
    {
        // Undoes whatever is still active, so the running and tap counters balance even when the
        // owner never stopped the input.
        stop();
        removeTap();
        --m_layer.audioInputsOpen;
    }

    void installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest>) override
    {
        // Counts an input once however often it is tapped; a second call only updates the buffer
        // size.
        if (!m_tapped)
            ++m_layer.tapsInstalled;
        m_tapped = true;
        m_layer.tapFramesPerBuffer = framesPerBuffer;
    }
    void removeTap() override
    {
        if (m_tapped)
            --m_layer.tapsInstalled;
        m_tapped = false;
    }
    void start() override
    {
        // Each failed start uses up one description and leaves the input not running, so a retry
        // succeeds once the list is empty.
        if (!m_layer.audioStartFailures.empty()) {
            const QString description = m_layer.audioStartFailures.front();
            m_layer.audioStartFailures.pop_front();
            throw SpeechError(description);
        }
        if (!m_running)
            ++m_layer.audioInputsRunning;
        m_running = true;
    }
    void stop() override
    {
        if (m_running)
            --m_layer.audioInputsRunning;
        m_running = false;
    }

private:
    ScriptedSpeechRecognizer &m_layer;
    bool m_tapped = false;
    bool m_running = false;
};

class ScriptedRecognitionTask final : public SpeechRecognitionTask {
public:
    ScriptedRecognitionTask(ScriptedSpeechRecognizer &layer, int number) : m_layer(layer), m_number(number) {}
    // Destroying a task counts as cancelling it, but only if cancel was not called before.
    ~ScriptedRecognitionTask() override { cancel(); }

    void cancel() override
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        ++m_layer.recognitionsCancelled;
        m_layer.cancelRecognition(m_number);
    }

private:
    ScriptedSpeechRecognizer &m_layer;
    int m_number;
    bool m_cancelled = false;
};

void ScriptedSpeechRecognizer::report(const SpeechRecognitionUpdate &update)
{
    std::thread([this, update] {
        // The lock is held while the handler runs and is not recursive, so a handler must not
        // start or cancel a recognition from within the call.
        const std::lock_guard lock(m_handlerMutex);
        if (m_handler)
            m_handler(update);
    }).join();
}

void ScriptedSpeechRecognizer::cancelRecognition(int number)
{
    const std::lock_guard lock(m_handlerMutex);
    // A late cancel of an older task must not silence the current one: with recognitions 1 and 2
    // started, cancelling 1 keeps the handler of 2.
    if (number == recognitionsStarted)
        m_handler = nullptr;
}

QCoro::Task<SpeechAuthorizationStatus> ScriptedSpeechRecognizer::requestAuthorization()
{
    ++authorizationRequests;
    if (holdAuthorization)
        co_await waitForSignal(this, &ScriptedSpeechRecognizer::authorizationAnswered, CancelToken());
    else
        co_await afterQueuedCalls();  // the real answer never comes within the call either
    // Read after the wait, so a test can still change the status while the request is held.
    co_return authorization;
}

QCoro::Task<bool> ScriptedSpeechRecognizer::loadRecognizer(QString localeIdentifier, CancelToken token)
{
    // A cancelled load throws before its locale is recorded.
    token.throwIfCancelled();
    loadedLocales.append(localeIdentifier);
    co_return recognizerAvailable;
}

std::unique_ptr<SpeechAudioInput> ScriptedSpeechRecognizer::openAudioInput()
{
    return std::make_unique<ScriptedAudioInput>(*this);
}

std::unique_ptr<SpeechRecognitionTask> ScriptedSpeechRecognizer::startRecognition(
    std::shared_ptr<SpeechAudioRequest> request, SpeechResultHandler onUpdate)
{
    lastRequest = std::move(request);
    const std::lock_guard lock(m_handlerMutex);
    ++recognitionsStarted;
    m_handler = std::move(onUpdate);
    return std::make_unique<ScriptedRecognitionTask>(*this, recognitionsStarted);
}

SpeechRecognitionUpdate partialResult(const QString &text)
{
    return {.result = SpeechRecognitionResult{.bestTranscription = text, .isFinal = false}};
}

SpeechRecognitionUpdate finalResult(const QString &text)
{
    return {.result = SpeechRecognitionResult{.bestTranscription = text, .isFinal = true}};
}

SpeechRecognitionUpdate recognitionError(const QString &description)
{
    return {.error = description};
}
