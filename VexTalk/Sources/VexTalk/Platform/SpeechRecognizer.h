// The speech layer behind voice input: the permission to recognise speech, the recogniser
// of a locale, the audio input and the recognition of its audio. An interface so that tests
// can script it; `PocketSphinxRecognizer` is the real one.
//
//   if (co_await layer.requestAuthorization() != SpeechAuthorizationStatus::Authorized) ...
//   if (!co_await layer.loadRecognizer(u"en-US"_s, token)) ...
//   auto request = std::make_shared<SpeechAudioRequest>();
//   auto input = layer.openAudioInput();
//   input->installTap(1024, request);
//   input->start();
//   auto task = layer.startRecognition(request, [](const SpeechRecognitionUpdate &update) { ... });
//
// Main thread only, except for the result handler, which runs on the recogniser's thread.
#pragma once

#include "Platform/SpeechAudioInput.h"
#include "Platform/SpeechRecognitionTask.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CancelToken;
class SpeechAudioRequest;

enum class SpeechAuthorizationStatus { Authorized, Denied, Restricted, NotDetermined };

struct SpeechRecognitionResult {
    QString bestTranscription;  // everything recognised since the recognition started
    bool isFinal = false;       // the recognition ends with this result
};

// One report of a recognition: a result, an error, or both (the result is the older news).
// After a final result or an error nothing more is reported.
struct SpeechRecognitionUpdate {
    std::optional<SpeechRecognitionResult> result;
    std::optional<QString> error;  // the failure's description
};

// Runs on the recogniser's worker thread; must not block on the main thread.
using SpeechResultHandler = std::function<void(const SpeechRecognitionUpdate &)>;

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    // Whether this user may have speech recognised.
    [[nodiscard]] virtual QCoro::Task<SpeechAuthorizationStatus> requestAuthorization() = 0;
    // Makes the recogniser of `localeIdentifier` ("en-US") ready for `startRecognition`;
    // false when there is none for that locale or its model does not load. Throws
    // CancelledError when `token` is cancelled.
    [[nodiscard]] virtual QCoro::Task<bool> loadRecognizer(QString localeIdentifier, CancelToken token) = 0;
    // A new, not yet started audio input.
    [[nodiscard]] virtual std::unique_ptr<SpeechAudioInput> openAudioInput() = 0;
    // Recognises the audio of `request` with the recogniser last loaded, reporting through
    // `onUpdate`: partial results as their text changes (when the request asks for them),
    // then a final result when the speaker has stopped (or the audio has ended), or an error.
    [[nodiscard]] virtual std::unique_ptr<SpeechRecognitionTask> startRecognition(
        std::shared_ptr<SpeechAudioRequest> request, SpeechResultHandler onUpdate) = 0;
};
