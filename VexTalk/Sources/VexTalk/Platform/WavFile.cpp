/*
 * Finds the samples of a WAV file by walking its chunks from byte 12 up to the data chunk, reading
 * chunk headers and the format chunk but no samples. The format must come first, because the data
 * size is cut to whole frames of that format. Every problem leaves through `fail` as a SpeechError
 * holding the bare reason, to which a caller can add the path.
 */
#include "Platform/WavFile.h"

#include "Platform/SpeechError.h"

#include <QIODevice>

#include <algorithm>
#include <optional>

namespace {

constexpr quint16 kFormatPcm = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;

quint16 le16(const char *bytes)
{
    // Going through quint8 keeps bytes of 0x80 and above from sign-extending over the high byte:
    // 0x80 0x3E gives 0x3E80, or 16000.
    return quint16(quint8(bytes[0]) | quint8(bytes[1]) << 8);
}

quint32 le32(const char *bytes)
{
    return quint32(quint8(bytes[0])) | quint32(quint8(bytes[1])) << 8 | quint32(quint8(bytes[2])) << 16
        | quint32(quint8(bytes[3])) << 24;
}

[[noreturn]] void fail(const QString &why)
{
    throw SpeechError(why);
}

QByteArray readExactly(QIODevice &file, qint64 offset, qint64 count)
{
    if (!file.seek(offset))
        fail(QStringLiteral("the file ends early"));
    QByteArray bytes = file.read(count);
    // A short read fails like a bad seek, so callers may index the whole block without checking
    // its size again.
    if (bytes.size() != count)
        fail(QStringLiteral("the file ends early"));
    return bytes;
}

PcmFormat parseFormatChunk(const QByteArray &chunk)
{
    if (chunk.size() < 16)
        fail(QStringLiteral("a format chunk that is too short"));
    const char *bytes = chunk.constData();
    quint16 tag = le16(bytes);
    const quint16 channels = le16(bytes + 2);
    const quint32 rate = le32(bytes + 4);
    const quint16 blockAlign = le16(bytes + 12);
    const quint16 bits = le16(bytes + 14);
    if (tag == kFormatExtensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID whose first two bytes
        // are the format tag.
        if (chunk.size() < 40)
            fail(QStringLiteral("an extensible format chunk that is too short"));
        tag = le16(bytes + 24);
    }
    PcmFormat format;
    // Clamped because a rate above the int range would otherwise turn negative.
    format.sampleRate = int(std::min<quint32>(rate, 0x7fffffff));
    format.channelCount = channels;
    if (tag == kFormatPcm && bits == 8)
        format.sampleFormat = PcmSampleFormat::UInt8;
    else if (tag == kFormatPcm && bits == 16)
        format.sampleFormat = PcmSampleFormat::Int16;
    else if (tag == kFormatPcm && bits == 24)
        format.sampleFormat = PcmSampleFormat::Int24;
    else if (tag == kFormatPcm && bits == 32)
        format.sampleFormat = PcmSampleFormat::Int32;
    else if (tag == kFormatFloat && bits == 32)
        format.sampleFormat = PcmSampleFormat::Float32;
    else
        fail(QStringLiteral("format %1 with %2-bit samples is not supported").arg(tag).arg(bits));
    if (!format.isValid())
        fail(QStringLiteral("%1 channels at %2 Hz are not supported").arg(channels).arg(rate));
    // Readers step through the data by `bytesPerFrame`, so a header that states another frame size
    // is refused; 16-bit stereo has to say 4.
    if (blockAlign != format.bytesPerFrame())
        fail(QStringLiteral("a frame size of %1 bytes that does not match the format").arg(blockAlign));
    return format;
}

} // namespace

WavFileLayout readWavFileLayout(QIODevice &file)
{
    const qint64 length = file.size();
    const QByteArray header = readExactly(file, 0, 12);
    if (!header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        fail(QStringLiteral("not a RIFF WAVE file"));
    std::optional<PcmFormat> format;
    qint64 offset = 12;
    while (offset + 8 <= length) {
        const QByteArray chunkHeader = readExactly(file, offset, 8);
        const QByteArray id = chunkHeader.first(4);
        const qint64 size = le32(chunkHeader.constData() + 4);
        const qint64 body = offset + 8;
        if (id == "fmt ") {
            // Checked before the read, so that a false size cannot cause a huge allocation.
            if (size > 1024 || body + size > length)
                fail(QStringLiteral("a damaged format chunk"));
            format = parseFormatChunk(readExactly(file, body, size));
        } else if (id == "data") {
            if (!format)
                fail(QStringLiteral("the data chunk comes before the format chunk"));
            // With 4-byte frames, a claim of 1000 bytes and 402 bytes left in the file, the layout
            // gets 400 bytes.
            const qint64 available = std::min(size, length - body);
            return {*format, body, available - available % format->bytesPerFrame()};
        }
        // The sum is 64-bit, so a claimed size near 4 GiB moves past the end and stops the loop
        // instead of wrapping. A 5-byte chunk at offset 12 puts the next one at 20 + 5 + 1 = 26.
        offset = body + size + (size & 1);  // chunks are padded to even sizes
    }
    fail(format ? QStringLiteral("no data chunk") : QStringLiteral("no format chunk"));
}
