// Turns interleaved PCM audio of any common layout into the 16 kHz mono signed 16-bit
// samples the recogniser takes: channels averaged, samples resampled (linear interpolation,
// with a moving average against aliasing when the rate goes down) only when the rate is not
// 16 kHz. Bytes may arrive cut anywhere: a partial frame waits for the rest.
//
//   PcmConverter converter({.sampleRate = 48000, .channelCount = 2, .sampleFormat = PcmSampleFormat::Float32});
//   std::vector<qint16> samples;
//   converter.convert(bytes, samples);   // appends
//
// One thread at a time.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>
#include <vector>

enum class PcmSampleFormat { UInt8, Int16, Int24, Int32, Float32 };  // little-endian

struct PcmFormat {
    int sampleRate = 16000;
    int channelCount = 1;
    PcmSampleFormat sampleFormat = PcmSampleFormat::Int16;

    [[nodiscard]] int bytesPerSample() const;
    [[nodiscard]] int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    [[nodiscard]] bool isValid() const;
};

class PcmConverter {
public:
    static constexpr int kOutputRate = 16000;

    // `format` must be valid.
    explicit PcmConverter(PcmFormat format);

    // Appends the samples that `bytes` complete to `output`.
    void convert(QByteArrayView bytes, std::vector<qint16> &output);

private:
    [[nodiscard]] float frameValue(const char *frame) const;
    void resample(float value, std::vector<qint16> &output);

    PcmFormat m_format;
    QByteArray m_partialFrame;
    // Resampling: input samples per output sample, the position of the next output sample
    // after the previous input sample (0 to 1), and that previous sample.
    double m_step;
    double m_phase = 0;
    float m_previous = 0;
    bool m_hasPrevious = false;
    // The moving average in front of a rate going down.
    std::vector<float> m_window;
    std::size_t m_windowNext = 0;
    float m_windowSum = 0;
};
