// A speech layer the test scripts and inspects. Authorisation answers with `authorization`
// (held back until `answerAuthorization()` while `holdAuthorization` is set), the recogniser
// is available as `recognizerAvailable` says, and audio starts fail while
// `audioStartFailures` holds descriptions (one taken per failed start). Results reach the
// current recognition's handler through `report`, from another thread as the real recogniser
// sends them.
//
//   ScriptedSpeechRecognizer speech;
//   speech.holdAuthorization = true;
//   controller.startVoiceRecording();  controller.startVoiceRecording();
//   speech.answerAuthorization();
//   spinUntil(...);                     // speech.audioInputsOpened == 1
//   speech.report(partialResult(u"hel"_s));
//
// Audio inputs and tasks it made must not outlive it. Main thread only, except `report`.
#pragma once

#include "Platform/SpeechAudioRequest.h"
#include "Platform/SpeechRecognizer.h"

#include <QObject>
#include <QStringList>

#include <deque>
#include <mutex>

class ScriptedSpeechRecognizer final : public QObject, public SpeechRecognizer {
    Q_OBJECT
public:
    // The script.
    SpeechAuthorizationStatus authorization = SpeechAuthorizationStatus::Authorized;
    bool holdAuthorization = false;
    bool recognizerAvailable = true;
    std::deque<QString> audioStartFailures;

    // What the code under test did.
    int authorizationRequests = 0;
    QStringList loadedLocales;
    int audioInputsOpened = 0;
    int audioInputsOpen = 0;   // made and not yet destroyed
    int audioInputsRunning = 0;
    int tapsInstalled = 0;     // currently, over all inputs
    int tapFramesPerBuffer = 0;
    int recognitionsStarted = 0;
    int recognitionsCancelled = 0;
    std::shared_ptr<SpeechAudioRequest> lastRequest;

    // Answers every held authorisation request; the answers arrive on a later turn of the
    // event loop.
    void answerAuthorization() { emit authorizationAnswered(); }
    // Calls the handler of the recognition started last, unless it was cancelled, on a thread
    // of its own; returns once the call has returned. Any thread.
    void report(const SpeechRecognitionUpdate &update);

    QCoro::Task<SpeechAuthorizationStatus> requestAuthorization() override;
    QCoro::Task<bool> loadRecognizer(QString localeIdentifier, CancelToken token) override;
    std::unique_ptr<SpeechAudioInput> openAudioInput() override;
    std::unique_ptr<SpeechRecognitionTask> startRecognition(std::shared_ptr<SpeechAudioRequest> request,
                                                            SpeechResultHandler onUpdate) override;

signals:
    void authorizationAnswered();

private:
    friend class ScriptedRecognitionTask;
    void cancelRecognition(int number);

    std::mutex m_handlerMutex;
    SpeechResultHandler m_handler;  // of the recognition numbered recognitionsStarted
};

[[nodiscard]] SpeechRecognitionUpdate partialResult(const QString &text);
[[nodiscard]] SpeechRecognitionUpdate finalResult(const QString &text);
[[nodiscard]] SpeechRecognitionUpdate recognitionError(const QString &description);
