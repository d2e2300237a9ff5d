// The audio of one recognition: buffers of 16 kHz mono signed 16-bit samples, appended by an
// audio input's tap on any thread and taken in order by the recogniser's worker thread.
//
//   auto request = std::make_shared<SpeechAudioRequest>();
//   request->setShouldReportPartialResults(true);
//   input->installTap(1024, request);        // the input appends what it reads
//   ...
//   request->endAudio();                      // no more audio: the recogniser finishes
//
// Thread safe.
#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

class SpeechAudioRequest {
public:
    static constexpr int kSampleRate = 16000;

    void setShouldReportPartialResults(bool report);
    [[nodiscard]] bool shouldReportPartialResults() const;

    // Queues a copy of `samples` as one buffer; ignored once the audio has ended, and for an
    // empty span.
    void append(std::span<const qint16> samples);
    // Marks the end of the audio; later appends are dropped. Buffers already queued stay.
    void endAudio();
    [[nodiscard]] bool isAudioEnded() const;

    // The next buffer, waiting until one is queued. Nothing when the audio has ended and every
    // buffer was taken, or when `stop` is requested.
    [[nodiscard]] std::optional<std::vector<qint16>> nextBuffer(std::stop_token stop);

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<std::vector<qint16>> m_buffers;
    bool m_ended = false;
    bool m_reportPartialResults = false;
};
