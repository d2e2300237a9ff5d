/*
 * Converts a byte stream frame by frame: bytes are gathered into whole frames, each frame becomes
 * one mono float, and that float is either rounded to 16 bits or resampled first. The partial
 * frame, averaging window, previous sample and phase carry over between calls, so a converter
 * serves one continuous stream in order. Input that is already 16 kHz mono 16-bit skips the float
 * path.
 */
#include "Platform/PcmConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

qint16 toSample(float value)
{
    // Clamping comes before scaling so that loud input saturates instead of overflowing: 1.5
    // becomes 32767 and -1.0 becomes -32767.
    return static_cast<qint16>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
}

} // namespace

int PcmFormat::bytesPerSample() const
{
    switch (sampleFormat) {
    case PcmSampleFormat::UInt8: return 1;
    case PcmSampleFormat::Int16: return 2;
    case PcmSampleFormat::Int24: return 3;
    case PcmSampleFormat::Int32:
    case PcmSampleFormat::Float32: return 4;
    }
    return 0;
}

bool PcmFormat::isValid() const
{
    return sampleRate >= 1000 && sampleRate <= 768000 && channelCount >= 1 && channelCount <= 64;
}

PcmConverter::PcmConverter(PcmFormat format)
    : m_format(format), m_step(double(format.sampleRate) / kOutputRate)
{
    // The window is as wide as the rate ratio: 48000 Hz gives 3 and 44100 Hz gives 2.76, rounded
    // to 3. At 22050 Hz the ratio 1.38 rounds to 1, so no averaging takes place.
    const auto width = static_cast<std::size_t>(std::lround(m_step));
    if (width >= 2)
        m_window.assign(width, 0.0f);
}

float PcmConverter::frameValue(const char *frame) const
{
    const int width = m_format.bytesPerSample();
    float sum = 0;
    for (int channel = 0; channel < m_format.channelCount; ++channel) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(frame + channel * width);
        switch (m_format.sampleFormat) {
        case PcmSampleFormat::UInt8: sum += (float(bytes[0]) - 128.0f) / 128.0f; break;
        case PcmSampleFormat::Int16: sum += float(qint16(bytes[0] | (bytes[1] << 8))) / 32768.0f; break;
        case PcmSampleFormat::Int24: {
            // The three bytes fill the top of the word, and the shift back by 8 extends the sign:
            // FF FF FF becomes -1.
            const qint32 value = qint32(quint32(bytes[0]) << 8 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 24) >> 8;
            sum += float(value) / 8388608.0f;
            break;
        }
        case PcmSampleFormat::Int32: {
            const auto value = qint32(quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24);
            sum += float(double(value) / 2147483648.0);
            break;
        }
        case PcmSampleFormat::Float32: {
            const quint32 bits = quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
            float value;
            std::memcpy(&value, &bits, sizeof value);
            // A NaN or infinity counts as silence. Otherwise it would stay in the running window
            // sum and spoil every later sample.
            sum += std::isfinite(value) ? value : 0.0f;
            break;
        }
        }
    }
    return sum / float(m_format.channelCount);
}

void PcmConverter::resample(float value, std::vector<qint16> &output)
{
    if (!m_window.empty()) {
        // The window is a ring: the oldest value leaves the sum as the new one enters, which
        // avoids adding up the whole window for each sample.
        m_windowSum += value - m_window[m_windowNext];
        m_window[m_windowNext] = value;
        m_windowNext = (m_windowNext + 1) % m_window.size();
        value = m_windowSum / float(m_window.size());
    }
    // Interpolation needs two points, so the first sample is just remembered.
    if (!m_hasPrevious) {
        m_previous = value;
        m_hasPrevious = true;
        return;
    }
    // Every output sample that falls between the previous input sample and this one.
    while (m_phase < 1.0) {
        output.push_back(toSample(m_previous + (value - m_previous) * float(m_phase)));
        m_phase += m_step;
    }
    // The phase moves on to the next input interval. At 48000 Hz the step is 3, so after an output
    // the phase runs 2, 1, 0 and one input in three yields a sample. At 8000 Hz the step is 0.5
    // and each interval yields two.
    m_phase -= 1.0;
    m_previous = value;
}

void PcmConverter::convert(QByteArrayView bytes, std::vector<qint16> &output)
{
    const qsizetype frameBytes = m_format.bytesPerFrame();
    const bool passThrough = m_format.sampleRate == kOutputRate && m_format.channelCount == 1
        && m_format.sampleFormat == PcmSampleFormat::Int16;
    auto take = [&](const char *frame) {
        if (passThrough)
            output.push_back(qint16(quint8(frame[0]) | (quint8(frame[1]) << 8)));
        else if (m_format.sampleRate == kOutputRate)
            output.push_back(toSample(frameValue(frame)));
        else
            resample(frameValue(frame), output);
    };
    qsizetype offset = 0;
    if (!m_partialFrame.isEmpty()) {
        // With 4-byte frames, 3 bytes held and 10 arriving, 1 byte completes the held frame, two
        // whole frames follow and the last byte is kept for the next call.
        const qsizetype missing = std::min(frameBytes - m_partialFrame.size(), bytes.size());
        m_partialFrame.append(bytes.data(), missing);
        offset = missing;
        if (m_partialFrame.size() < frameBytes)
            return;
        take(m_partialFrame.constData());
        m_partialFrame.clear();
    }
    for (; offset + frameBytes <= bytes.size(); offset += frameBytes)
        take(bytes.data() + offset);
    m_partialFrame.append(bytes.data() + offset, bytes.size() - offset);
}
