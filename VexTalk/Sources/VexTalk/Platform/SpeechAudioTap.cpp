/*
 * Cuts converted audio into equal buffers for the request, keeping the remainder for the next
 * write.
 */
#include "Platform/SpeechAudioTap.h"

#include "Platform/SpeechAudioRequest.h"

#include <algorithm>
#include <span>

// The size is at least 1, as 0 would keep the loop in `write` from advancing.
SpeechAudioTap::SpeechAudioTap(PcmFormat format, int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request)
    : m_converter(format), m_framesPerBuffer(std::size_t(std::max(framesPerBuffer, 1))), m_request(std::move(request))
{
}

void SpeechAudioTap::write(QByteArrayView bytes)
{
    m_converter.convert(bytes, m_pending);
    std::size_t start = 0;
    // With 1024 frames per buffer and 2500 samples pending, two buffers go out and 452 samples
    // stay.
    for (; start + m_framesPerBuffer <= m_pending.size(); start += m_framesPerBuffer)
        m_request->append(std::span<const qint16>(m_pending).subspan(start, m_framesPerBuffer));
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(start));
}

void SpeechAudioTap::finish()
{
    // The short remainder goes first, because appends after `endAudio` are dropped.
    m_request->append(m_pending);
    m_pending.clear();
    m_request->endAudio();
}
