// The default audio input device through Qt Multimedia's QAudioSource, asked for 16 kHz mono
// 16-bit; a device that cannot deliver that is opened in its preferred format and converted.
// The audio arrives on the main thread's event loop and goes straight to the tap. An input
// that fails while running ends the request's audio, so the recognition finishes with what
// it heard.
#pragma once

#include "Platform/SpeechAudioInput.h"

#include <QObject>

#include <memory>
#include <optional>

class QAudioSource;
class SpeechAudioTap;

class MicrophoneAudioInput final : public QObject, public SpeechAudioInput {
    Q_OBJECT
public:
    MicrophoneAudioInput();
    ~MicrophoneAudioInput() override;

    void installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request) override;
    void removeTap() override;
    // Throws SpeechError when there is no input device or it does not open.
    void start() override;
    void stop() override;

private:
    void connectTap();
    void readAvailable();
    void sourceStateChanged();

    int m_framesPerBuffer = 1024;
    std::shared_ptr<SpeechAudioRequest> m_request;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice *m_device = nullptr;  // owned by m_source
    std::unique_ptr<SpeechAudioTap> m_tap;
};
