/*
 * Hands audio buffers from producers to a waiting consumer through one queue guarded by a mutex.
 */
#include "Platform/SpeechAudioRequest.h"

void SpeechAudioRequest::setShouldReportPartialResults(bool report)
{
    const std::lock_guard lock(m_mutex);
    m_reportPartialResults = report;
}

bool SpeechAudioRequest::shouldReportPartialResults() const
{
    const std::lock_guard lock(m_mutex);
    return m_reportPartialResults;
}

void SpeechAudioRequest::append(std::span<const qint16> samples)
{
    if (samples.empty())
        return;
    {
        const std::lock_guard lock(m_mutex);
        if (m_ended)
            return;
        m_buffers.emplace_back(samples.begin(), samples.end());
    }
    m_changed.notify_all();
}

void SpeechAudioRequest::endAudio()
{
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    // Wakes a consumer waiting on an empty queue, which would otherwise not learn of the end.
    m_changed.notify_all();
}

bool SpeechAudioRequest::isAudioEnded() const
{
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

std::optional<std::vector<qint16>> SpeechAudioRequest::nextBuffer(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [this] { return m_ended || !m_buffers.empty(); });
    // A stop wins over queued buffers; the end of the audio does not. With two buffers queued
    // before `endAudio`, two calls return them and the third returns nothing.
    if (stop.stop_requested() || m_buffers.empty())
        return std::nullopt;
    std::vector<qint16> buffer = std::move(m_buffers.front());
    m_buffers.pop_front();
    return buffer;
}
