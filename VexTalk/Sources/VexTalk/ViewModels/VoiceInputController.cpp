/*
 * Runs a dictation from the button press to the text in the composer. A start is a coroutine that
 * waits for the authorisation and the recogniser, then beginRecording() connects the audio input,
 * the request and the recognition task. Reports come in through deliver(), which posts them to the
 * controller's thread. Each recording has a number, and a posted report acts only if its number is
 * still the current one.
 */
#include "ViewModels/VoiceInputController.h"

#include "Platform/SpeechAudioRequest.h"
#include "Platform/SpeechError.h"
#include "Platform/SpeechRecognizer.h"
#include "ViewModels/ChatViewModel.h"
#include "ViewModels/ChatWindowState.h"

#include <cstdio>

namespace {

void printLine(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    // Standard output may be buffered when it is not a terminal, so the line is flushed to appear
    // at once.
    std::fflush(stdout);
}

} // namespace

VoiceInputController::VoiceInputController(SpeechRecognizer &speech, ChatWindowState &windowState,
                                           ChatViewModel &viewModel, QObject *parent)
    : QObject(parent), m_speech(speech), m_windowState(windowState), m_viewModel(viewModel)
{
}

VoiceInputController::~VoiceInputController()
{
    // stopVoiceRecording() writes to the window state, so that object must still exist when the
    // controller is destroyed.
    m_token.cancel(CancelReason::OwnerGone);
    stopVoiceRecording();
}

void VoiceInputController::toggleVoiceInput()
{
    if (m_windowState.isRecordingVoice())
        stopVoiceRecording();
    else
        startVoiceRecording();
}

void VoiceInputController::startVoiceRecording()
{
    if (m_starting || m_task)
        return;
    // Set before the call because the coroutine runs at once up to its first suspension; if it
    // finished there, setting the flag afterwards would block every later start.
    m_starting = true;
    // Runs on by itself until the recording starts or is refused.
    [[maybe_unused]] auto running = runStart(QPointer<VoiceInputController>(this), m_speech, m_token);
}

// Static, with a QPointer and its own copy of the token, because the controller may be destroyed
// while a wait is pending. `self` must be checked after each co_await before it is used.
QCoro::Task<> VoiceInputController::runStart(QPointer<VoiceInputController> self, SpeechRecognizer &speech,
                                             CancelToken token)
{
    try {
        auto asking = speech.requestAuthorization();
        const SpeechAuthorizationStatus status = co_await std::move(asking);
        if (!self)
            co_return;
        if (status != SpeechAuthorizationStatus::Authorized) {
            self->refuse(QStringLiteral("Speech recognition not authorized"));
            co_return;
        }
        auto loading = speech.loadRecognizer(QString::fromLatin1(kLocale), token);
        const bool available = co_await std::move(loading);
        if (!self)
            co_return;
        if (!available) {
            self->refuse(QStringLiteral("Speech recognizer not available"));
            co_return;
        }
        self->beginRecording();
    } catch (const CancelledError &) {
        // The controller has gone.
    }
}

void VoiceInputController::refuse(const QString &line)
{
    m_starting = false;
    printLine(line);
}

void VoiceInputController::beginRecording()
{
    m_starting = false;
    m_request = std::make_shared<SpeechAudioRequest>();
    m_request->setShouldReportPartialResults(true);
    m_audioInput = m_speech.openAudioInput();
    // The tap is in place before the input starts, so the first buffers already have a request to
    // go to.
    m_audioInput->installTap(kFramesPerBuffer, m_request);
    try {
        m_audioInput->start();
    } catch (const SpeechError &error) {
        // m_task is still empty and `isRecordingVoice` was never set, so dropping the input and
        // the request is enough for the next press to start afresh.
        m_audioInput->removeTap();
        m_audioInput.reset();
        m_request.reset();
        printLine(QStringLiteral("Failed to start audio engine: ") + error.description());
        return;
    }
    m_windowState.setIsRecordingVoice(true);
    // Raised before recognition starts, so the handler captures the current number. A report
    // posted by recording 1 that runs after recording 2 began compares 1 with 2 and is dropped.
    const quint64 recording = ++m_recordings;
    m_task = m_speech.startRecognition(m_request, [this, recording](const SpeechRecognitionUpdate &update) {
        deliver(recording, update);
    });
}

void VoiceInputController::deliver(quint64 recording, const SpeechRecognitionUpdate &update)
{
    // The task is cancelled (and this handler no longer called) before the controller goes.
    if (update.result) {
        // The text is copied because `update` is only a reference and the lambda runs later. Calls
        // still queued when the controller is destroyed are discarded by Qt.
        QMetaObject::invokeMethod(this, [this, recording, text = update.result->bestTranscription] {
            if (recording == m_recordings)
                m_viewModel.setInputText(text);
        }, Qt::QueuedConnection);
    }
    // Posted after the text, so a final transcription reaches the composer before the recording
    // stops.
    if (update.error || (update.result && update.result->isFinal)) {
        QMetaObject::invokeMethod(this, [this, recording, error = update.error] {
            if (error)
                m_logger.info(QStringLiteral("Recognition ended: ") + *error);
            if (recording == m_recordings)
                stopVoiceRecording();
        }, Qt::QueuedConnection);
    }
}

void VoiceInputController::stopVoiceRecording()
{
    // The input is stopped and its tap removed before the request's audio is ended, so the audio
    // source is shut off first. Each member is checked, so a repeated call passes through.
    if (m_audioInput) {
        m_audioInput->stop();
        m_audioInput->removeTap();
        m_audioInput.reset();
    }
    if (m_request)
        m_request->endAudio();
    if (m_task)
        m_task->cancel();
    m_request.reset();
    m_task.reset();
    m_windowState.setIsRecordingVoice(false);
}
