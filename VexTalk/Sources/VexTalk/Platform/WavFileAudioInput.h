// A WAV file played into the tap in place of the microphone, for tests and the benchmark:
// at real-time pace (each buffer once its audio would have been heard) or as fast as the
// file can be read. At the end of the file the request's audio ends. The file is read on a
// thread of its own; `stop` and the destructor wait for it.
#pragma once

#include "Platform/PcmConverter.h"
#include "Platform/SpeechAudioInput.h"

#include <QString>

#include <memory>
#include <optional>
#include <thread>

enum class AudioFilePace { RealTime, AsFastAsPossible };

class WavFileAudioInput final : public SpeechAudioInput {
public:
    WavFileAudioInput(QString path, AudioFilePace pace);
    ~WavFileAudioInput() override;

    void installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request) override;
    void removeTap() override;
    // Throws SpeechError when the file cannot be opened or is not a WAV file it can read.
    void start() override;
    void stop() override;

private:
    struct TapSlot;
    void connectTap();

    QString m_path;
    AudioFilePace m_pace;
    int m_framesPerBuffer = 1024;
    std::shared_ptr<SpeechAudioRequest> m_request;
    std::optional<PcmFormat> m_format;  // known once started
    std::shared_ptr<TapSlot> m_slot;    // shared with the reading thread
    std::jthread m_reader;
};
