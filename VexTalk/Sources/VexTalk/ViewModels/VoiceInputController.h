// Dictation into the composer: the speech layer's audio input recorded and recognised, the
// transcription so far replacing the view model's `inputText` as it grows. Owned by the chat
// window, which connects the window state's `voiceInputToggleRequested` to `toggleVoiceInput`.
//
// Idle → starting (the authorisation and the recogniser are asked; a second start is ignored,
// so two quick presses never open two audio inputs) → recording (`isRecordingVoice` true, the
// input running, the request and the recognition stored) → idle through `stopVoiceRecording()`:
// the microphone button, a final result or a recognition error. A refusal prints one line on
// standard output ("Speech recognition not authorized", "Speech recognizer not available",
// "Failed to start audio engine: " and the reason) and returns to idle; nothing reaches the
// error banner. Main thread; the layer's reports are posted here, and those of a recording
// older than the last one are dropped.
//
//   VoiceInputController voice(speech, windowState, viewModel);
//   voice.toggleVoiceInput();   // starts, or stops while recording
#pragma once

#include "Platform/CancelToken.h"
#include "Platform/Logger.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <memory>

class ChatViewModel;
class ChatWindowState;
class SpeechAudioInput;
class SpeechAudioRequest;
class SpeechRecognitionTask;
class SpeechRecognizer;
struct SpeechRecognitionUpdate;

class VoiceInputController : public QObject {
    Q_OBJECT
public:
    // The recognition's language, whatever the system's, and the frames of one audio buffer.
    static constexpr const char *kLocale = "en-US";
    static constexpr int kFramesPerBuffer = 1024;

    // `speech` must outlive the controller.
    VoiceInputController(SpeechRecognizer &speech, ChatWindowState &windowState, ChatViewModel &viewModel,
                         QObject *parent = nullptr);
    ~VoiceInputController() override;

    // Stops while `isRecordingVoice`, starts otherwise.
    void toggleVoiceInput();
    // Returns at once; the start goes on when the authorisation arrives. Ignored while a start
    // is under way or a recording runs.
    void startVoiceRecording();
    // Stops the audio, closes the input, ends the request's audio, cancels the recognition
    // and clears `isRecordingVoice`; safe while nothing records.
    void stopVoiceRecording();

    [[nodiscard]] bool isStarting() const { return m_starting; }

private:
    static QCoro::Task<> runStart(QPointer<VoiceInputController> self, SpeechRecognizer &speech, CancelToken token);
    void refuse(const QString &line);
    void beginRecording();
    // On the recogniser's thread.
    void deliver(quint64 recording, const SpeechRecognitionUpdate &update);

    Logger m_logger{QStringLiteral("com.morlenco.vextalk.VoiceInput")};
    SpeechRecognizer &m_speech;
    ChatWindowState &m_windowState;
    ChatViewModel &m_viewModel;
    CancelToken m_token;  // cancelled when the controller goes
    bool m_starting = false;
    quint64 m_recordings = 0;  // the number of the current (or last) recording
    std::unique_ptr<SpeechAudioInput> m_audioInput;
    std::shared_ptr<SpeechAudioRequest> m_request;
    std::unique_ptr<SpeechRecognitionTask> m_task;
};
