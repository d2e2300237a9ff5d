// The real speech layer: pocketsphinx with the US English model of Debian's
// pocketsphinx-en-us, audio from the default input device (or a WAV file in its place).
// A Linux desktop has no permission for speech recognition, so authorisation is always
// granted. The model is checked by `vextalk-speech-probe` in a process of its own (broken
// model files can end the process that loads them), then loaded on the thread pool and kept
// for every later recognition. The layer must outlive a `loadRecognizer` call unless its
// token is cancelled first.
//
//   PocketSphinxRecognizer layer;                               // the app's settings
//   PocketSphinxRecognizer file({.audioFile = u"hello.wav"_s});  // a file for the microphone
#pragma once

#include "Platform/SpeechRecognizer.h"
#include "Platform/WavFileAudioInput.h"

#include <chrono>
#include <optional>

class PocketSphinxDecoder;

struct PocketSphinxSettings {
    // The folder of the model files (see SpeechModelFiles); empty: the installed model.
    QString modelFolder;
    // The probe program; default "<application folder>/bin/vextalk-speech-probe".
    QString probeProgram;
    // How long the probe may take.
    std::chrono::milliseconds probeTimeLimit{60'000};
    // A WAV file read in place of the microphone; none: the default input device.
    std::optional<QString> audioFile;
    // How the file is read; default at real-time pace.
    AudioFilePace audioFilePace = AudioFilePace::RealTime;
};

class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    static constexpr const char *kLocale = "en-US";

    explicit PocketSphinxRecognizer(PocketSphinxSettings settings = {});
    ~PocketSphinxRecognizer() override;

    // The folder of Debian's pocketsphinx-en-us model.
    [[nodiscard]] static QString installedModelFolder();

    [[nodiscard]] QCoro::Task<SpeechAuthorizationStatus> requestAuthorization() override;
    // False for any locale but "en-US", and when the probe or the load fails (logged).
    [[nodiscard]] QCoro::Task<bool> loadRecognizer(QString localeIdentifier, CancelToken token) override;
    [[nodiscard]] std::unique_ptr<SpeechAudioInput> openAudioInput() override;
    [[nodiscard]] std::unique_ptr<SpeechRecognitionTask> startRecognition(
        std::shared_ptr<SpeechAudioRequest> request, SpeechResultHandler onUpdate) override;

private:
    PocketSphinxSettings m_settings;
    std::shared_ptr<PocketSphinxDecoder> m_decoder;  // once loaded
};
