// What an audio input's tap does with the bytes it reads: converts them to 16 kHz mono
// 16-bit and appends them to the request in buffers of a fixed number of frames. Shared by
// the microphone and the WAV file input. One thread at a time.
#pragma once

#include "Platform/PcmConverter.h"

#include <memory>
#include <vector>

class SpeechAudioRequest;

class SpeechAudioTap {
public:
    SpeechAudioTap(PcmFormat format, int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request);

    void write(QByteArrayView bytes);
    // The end of a finite source: the partly filled buffer goes too, then the request's
    // audio ends.
    void finish();

private:
    PcmConverter m_converter;
    std::size_t m_framesPerBuffer;
    std::shared_ptr<SpeechAudioRequest> m_request;
    std::vector<qint16> m_pending;
};
