// The audio path of voice input: format conversion, WAV reading, the tap and the request, and
// the WAV file input.
#include "Platform/PcmConverter.h"
#include "Platform/SpeechAudioRequest.h"
#include "Platform/SpeechAudioTap.h"
#include "Platform/SpeechError.h"
#include "Platform/WavFile.h"
#include "Platform/WavFileAudioInput.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <numbers>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Builds audio in memory and follows it through conversion, WAV reading, the tap, the request and
// the file input. The helpers write sines and WAV files byte by byte, so the expected sizes,
// offsets and sample counts can be worked out by hand. A tap or file input puts buffers of 16 kHz
// mono samples into a shared request, and drain() takes them out until the audio is ended. Ending
// is a step of its own: until someone calls endAudio() or finishes the tap, a reader of an empty
// request waits.
void appendLittleEndian(QByteArray &bytes, quint32 value, int width)
{
    // Takes the lowest byte first by shifting, so the result does not depend on the machine's byte
    // order. 0x0102 in two bytes becomes 02 01, and -1 passed as quint32 in three bytes becomes ff
    // ff ff.
    for (int i = 0; i < width; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// `seconds` of a sine of `frequency` at amplitude `level` in `format`, the same in every channel.
QByteArray sineBytes(const PcmFormat &format, double seconds, double frequency, double level)
{
    QByteArray bytes;
    // Rounded to whole frames: half a second at 22050 Hz is 11025 frames.
    const int frames = int(std::lround(seconds * format.sampleRate));
    for (int frame = 0; frame < frames; ++frame) {
        // The phase is computed from the frame number and not summed up, so no rounding error
        // builds up over long signals.
        const double value = level * std::sin(2 * std::numbers::pi * frequency * frame / format.sampleRate);
        for (int channel = 0; channel < format.channelCount; ++channel) {
            switch (format.sampleFormat) {
            // 8-bit samples are unsigned with silence at 128; the wider integer formats are signed
            // around 0.
            case PcmSampleFormat::UInt8: bytes.append(char(std::lround(128 + value * 127))); break;
            case PcmSampleFormat::Int16: appendLittleEndian(bytes, quint32(qint32(std::lround(value * 32767))), 2); break;
            case PcmSampleFormat::Int24: appendLittleEndian(bytes, quint32(qint32(std::lround(value * 8388607))), 3); break;
            case PcmSampleFormat::Int32: appendLittleEndian(bytes, quint32(qint32(std::lround(value * 2147483647.0))), 4); break;
            // Copies the bit pattern of the float; converting its value to an integer would lose
            // the fraction.
            case PcmSampleFormat::Float32: {
                const float sample = float(value);
                quint32 bits;
                std::memcpy(&bits, &sample, sizeof bits);
                appendLittleEndian(bytes, bits, 4);
                break;
            }
            }
        }
    }
    return bytes;
}

// A sine changes sign twice per period, which gives its frequency without a spectrum: 440 Hz over
// half a second is 220 periods and about 440 changes. Zero counts as positive, and fewer than two
// samples give 0.
int signChanges(const std::vector<qint16> &samples)
{
    int changes = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        changes += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
    return changes;
}

// A WAVE file: a format chunk for `format` (tag 1 or 3), `extra` chunks, then the data chunk.
QByteArray wavFile(const PcmFormat &format, const QByteArray &data, const QByteArray &extra = {})
{
    // The format chunk is 16 bytes long. With 12 bytes of file header and two chunk headers of 8
    // bytes, the data starts at 12 + 8 + 16 + 8 = 44 when there are no extra chunks. The tests
    // patch fields by these fixed offsets.
    QByteArray fmt;
    appendLittleEndian(fmt, format.sampleFormat == PcmSampleFormat::Float32 ? 3 : 1, 2);
    appendLittleEndian(fmt, quint32(format.channelCount), 2);
    appendLittleEndian(fmt, quint32(format.sampleRate), 4);
    appendLittleEndian(fmt, quint32(format.sampleRate * format.bytesPerFrame()), 4);
    appendLittleEndian(fmt, quint32(format.bytesPerFrame()), 2);
    appendLittleEndian(fmt, quint32(format.bytesPerSample() * 8), 2);
    QByteArray body = "WAVE";
    body += "fmt ";
    appendLittleEndian(body, quint32(fmt.size()), 4);
    body += fmt + extra + "data";
    appendLittleEndian(body, quint32(data.size()), 4);
    body += data;
    QByteArray file = "RIFF";
    // The RIFF size counts from "WAVE" on, so it is 8 less than the length of the file.
    appendLittleEndian(file, quint32(body.size()), 4);
    return file + body;
}

// Taken by value because QBuffer works on an array it can modify, and the callers pass
// temporaries.
WavFileLayout layoutOf(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return readWavFileLayout(buffer);
}

// Every buffer of `request` until its audio ends (bounded by a deadline).
std::vector<std::vector<qint16>> drain(SpeechAudioRequest &request)
{
    std::vector<std::vector<qint16>> buffers;
    // Keeps a request that never ends from hanging the test. The predicate is always false, so the
    // wait ends only by the stop or after 30 s. When drain() returns, the jthread's destructor
    // requests the stop and joins, so a normal run does not wait for the deadline.
    std::jthread watchdog([&request](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wakeup;
        std::unique_lock lock(mutex);
        (void)wakeup.wait_for(lock, stop, 30s, [] { return false; });
        if (!stop.stop_requested())
            request.endAudio();  // gives up after 30 s
    });
    // The token belongs to no stop source, so only the end of the audio can finish this loop.
    while (auto buffer = request.nextBuffer(std::stop_token()))
        buffers.push_back(std::move(*buffer));
    return buffers;
}

TEST(PcmConverter, EveryLayoutBecomesSixteenKilohertzMono)
{
    const QList<PcmFormat> formats{
        {16000, 1, PcmSampleFormat::Int16},   {16000, 2, PcmSampleFormat::Int16},
        {48000, 1, PcmSampleFormat::Float32}, {48000, 2, PcmSampleFormat::Int16},
        {44100, 2, PcmSampleFormat::Int24},   {22050, 1, PcmSampleFormat::UInt8},
        {8000, 1, PcmSampleFormat::Int16},    {96000, 6, PcmSampleFormat::Int32},
    };
    for (const PcmFormat &format : formats) {
        SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channelCount << " channels, format "
                                        << int(format.sampleFormat));
        const QByteArray bytes = sineBytes(format, 0.5, 440, 0.5);
        // One converter takes all the pieces, as it has to carry the rest of a cut frame into the
        // next call. The piece size of 1001 bytes is a multiple of none of the frame sizes above
        // one byte used here (2, 4, 6 and 24), so cuts fall inside frames.
        PcmConverter converter(format);
        std::vector<qint16> samples;
        // Pieces that cut frames apart.
        for (qsizetype offset = 0; offset < bytes.size(); offset += 1001)
            converter.convert(QByteArrayView(bytes).sliced(offset, std::min<qsizetype>(1001, bytes.size() - offset)), samples);
        // Half a second at 16000 Hz is 8000 samples at every input rate; rounding at the ends may
        // cost or add a few.
        EXPECT_NEAR(double(samples.size()), 8000.0, 3.0);
        EXPECT_NEAR(signChanges(samples), 440, 4);
        // All channels carry the same sine, so mixing them down must keep the level: about 16384
        // with a tolerance of about 1966.
        const auto peak = *std::max_element(samples.begin(), samples.end());
        // The moving average in front of a lower rate dampens 440 Hz a little.
        EXPECT_NEAR(peak, 0.5 * 32767, 0.06 * 32767);
    }
}

TEST(PcmConverter, SixteenKilohertzMonoPassesUnchanged)
{
    const PcmFormat format{16000, 1, PcmSampleFormat::Int16};
    const QByteArray bytes = sineBytes(format, 0.1, 1000, 0.9);
    PcmConverter converter(format);
    std::vector<qint16> samples;
    converter.convert(bytes, samples);
    // Two bytes per sample. The sizes must agree before the comparison, since memcmp reads
    // bytes.size() bytes from both sides.
    ASSERT_EQ(qsizetype(samples.size() * 2), bytes.size());
    EXPECT_EQ(std::memcmp(samples.data(), bytes.constData(), std::size_t(bytes.size())), 0);
}

TEST(WavFile, ReadsTheLayoutOfUsableFiles)
{
    const PcmFormat stereo{22050, 2, PcmSampleFormat::Int16};
    const QByteArray data(400, '\1');
    // The chunk states a size of 3 but takes 4 + 4 + 3 + 1 = 12 bytes in the file. A reader that
    // forgot the pad byte would look for the next chunk one byte too early.
    QByteArray oddChunk = "LIST";
    appendLittleEndian(oddChunk, 3, 4);
    oddChunk += "abc";
    oddChunk += '\0';  // the pad byte of an odd-sized chunk

    const WavFileLayout plain = layoutOf(wavFile(stereo, data));
    EXPECT_EQ(plain.format.sampleRate, 22050);
    EXPECT_EQ(plain.format.channelCount, 2);
    EXPECT_EQ(plain.dataOffset, 44);
    EXPECT_EQ(plain.dataSize, 400);

    const WavFileLayout padded = layoutOf(wavFile(stereo, data, oddChunk));
    EXPECT_EQ(padded.dataOffset, 44 + 12);
    EXPECT_EQ(padded.dataSize, 400);

    // A streamed writer leaves the largest size in the data chunk: the data ends with the
    // file, at a whole frame.
    QByteArray streamed = wavFile(stereo, data.first(398) + "xy" + "z");
    // Offset 40 is the size field of the data chunk, just before the data at 44. After it come 398
    // + 2 + 1 = 401 bytes; with frames of 4 bytes that makes 100 whole frames, and the last byte
    // is left out.
    streamed.replace(40, 4, QByteArray("\xff\xff\xff\xff", 4));
    EXPECT_EQ(layoutOf(streamed).dataSize, 400);

    const WavFileLayout floats = layoutOf(wavFile({48000, 1, PcmSampleFormat::Float32}, QByteArray(64, '\0')));
    EXPECT_EQ(floats.format.sampleFormat, PcmSampleFormat::Float32);
}

TEST(WavFile, RefusesWhatItCannotRead)
{
    const PcmFormat mono{16000, 1, PcmSampleFormat::Int16};
    const QByteArray good = wavFile(mono, QByteArray(100, '\0'));
    // Changes a copy at one offset, so each case differs from the good file in a single field. In
    // the format chunk, 16 is the chunk size, 20 the format tag, 22 the channels, 32 the frame
    // size and 34 the bits per sample.
    auto patched = [&](qsizetype at, QByteArray bytes) { return QByteArray(good).replace(at, bytes.size(), bytes); };
    QByteArray dataFirst = good;
    // The chunk name at offset 12 turns from "fmt " into "data", so the reader meets data before
    // it knows any format.
    dataFirst.replace(12, 4, "data");
    struct Case {
        const char *name;
        QByteArray file;
        const char *reason;
    };
    // Each reason is a part of the expected message. The frame size case states 4 bytes where
    // 16-bit mono needs 2. The last two cases cut the file at 36, right after the format chunk,
    // and at 40, after the name "data" but before its size.
    const QList<Case> cases{
        {"empty", QByteArray(), "ends early"},
        {"not RIFF", patched(0, "RIFX"), "not a RIFF WAVE"},
        {"not WAVE", patched(8, "AVI "), "not a RIFF WAVE"},
        {"format chunk too short", patched(16, QByteArray("\x08\0\0\0", 4)), "too short"},
        {"format chunk beyond the end", patched(16, QByteArray("\0\x10\0\0", 4)), "damaged format chunk"},
        {"compressed samples", patched(20, QByteArray("\x02\0", 2)), "format 2"},
        {"12-bit samples", patched(34, QByteArray("\x0c\0", 2)), "12-bit"},
        {"no channels", patched(22, QByteArray("\0\0", 2)), "0 channels"},
        {"frame size mismatch", patched(32, QByteArray("\x04\0", 2)), "frame size"},
        {"data before format", dataFirst, "before the format"},
        {"no data chunk", good.first(36), "no data chunk"},
        {"cut inside a chunk header", good.first(40), "no data chunk"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        try {
            (void)layoutOf(testCase.file);
            // Reached only if the layout was read without an exception.
            ADD_FAILURE() << "accepted";
        } catch (const SpeechError &error) {
            EXPECT_TRUE(error.description().contains(QLatin1String(testCase.reason))) << error.what();
        }
    }
}

TEST(SpeechAudioTap, CutsTheAudioIntoBuffersOfTheGivenSize)
{
    auto request = std::make_shared<SpeechAudioRequest>();
    const PcmFormat mono{16000, 1, PcmSampleFormat::Int16};
    SpeechAudioTap tap(mono, 1024, request);
    // Exactly 2500 samples: two buffers of 1024 and a rest of 452.
    const QByteArray bytes = sineBytes(mono, 2500.0 / 16000, 300, 0.3);
    // 3001 bytes are 1500 samples and half of the next one. The tap has to keep that odd byte for
    // the second write, or every later sample would be put together from the wrong bytes.
    tap.write(QByteArrayView(bytes).first(3001));  // ends inside a sample
    tap.write(QByteArrayView(bytes).sliced(3001));
    // Hands over the short last buffer and ends the request's audio; without it drain() would wait
    // for its deadline.
    tap.finish();
    const auto buffers = drain(*request);
    ASSERT_EQ(buffers.size(), 3U);
    EXPECT_EQ(buffers[0].size(), 1024U);
    EXPECT_EQ(buffers[1].size(), 1024U);
    EXPECT_EQ(buffers[2].size(), 452U);
    EXPECT_TRUE(request->isAudioEnded());
}

TEST(SpeechAudioRequest, EndsWaitingAtAStopAndDropsAudioAfterItsEnd)
{
    SpeechAudioRequest request;
    std::stop_source stop;
    // The request is still empty, so nextBuffer() waits until this thread asks for the stop, and
    // then returns nothing. The stop source is declared first because the thread uses it.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    EXPECT_FALSE(request.nextBuffer(stop.get_token()));

    const std::vector<qint16> samples(10, 7);
    request.append(samples);
    request.endAudio();
    // Comes after the end and must be dropped; otherwise the second read below would deliver it.
    request.append(samples);
    // What came before the end is still delivered, then nothing.
    const auto first = request.nextBuffer(std::stop_token());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, samples);
    EXPECT_FALSE(request.nextBuffer(std::stop_token()));
}

class WavFileAudioInputTest : public testing::Test {
protected:
    // Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a
    // function that returns the path. The file is closed, and so written out, when it goes out of
    // scope.
    QString write(const QByteArray &bytes)
    {
        const QString path = folder.filePath(QStringLiteral("input-%1.wav").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir folder;
    // Numbers the files, so several writes in one test do not overwrite each other.
    int files = 0;
};

TEST_F(WavFileAudioInputTest, DeliversTheWholeFileConvertedAndThenEnds)
{
    const PcmFormat stereo{48000, 2, PcmSampleFormat::Int16};
    const QString path = write(wavFile(stereo, sineBytes(stereo, 1.0, 250, 0.4)));
    for (const AudioFilePace pace : {AudioFilePace::AsFastAsPossible, AudioFilePace::RealTime}) {
        SCOPED_TRACE(pace == AudioFilePace::RealTime ? "real time" : "as fast as possible");
        // A request that has ended takes no more audio, so each pace needs a new request and a new
        // input.
        auto request = std::make_shared<SpeechAudioRequest>();
        WavFileAudioInput input(path, pace);
        // The tap is installed before the start, so no audio is read without a place to go.
        input.installTap(1024, request);
        QElapsedTimer clock;
        clock.start();
        input.start();
        std::size_t samples = 0;
        for (const auto &buffer : drain(*request))
            samples += buffer.size();
        // One second of 48 kHz stereo becomes one second of 16 kHz mono at either pace.
        EXPECT_NEAR(double(samples), 16000.0, 3.0);
        if (pace == AudioFilePace::RealTime) {
            // The 15 full buffers of 1024 samples alone last 960 ms, so a quicker run would have
            // delivered audio before its time.
            EXPECT_GE(clock.elapsed(), 950);  // never ahead of the audio
        }
    }
}

TEST_F(WavFileAudioInputTest, StopEndsTheReadingAtOnce)
{
    const PcmFormat mono{16000, 1, PcmSampleFormat::Int16};
    const QString path = write(wavFile(mono, sineBytes(mono, 30.0, 250, 0.4)));
    auto request = std::make_shared<SpeechAudioRequest>();
    WavFileAudioInput input(path, AudioFilePace::RealTime);
    input.installTap(1024, request);
    input.start();
    // Waiting for the first buffer makes sure that the reading is under way when it is stopped.
    ASSERT_TRUE(request->nextBuffer(std::stop_token()));
    input.stop();  // returns long before the 30 s of audio are through
    input.removeTap();
    // Stopping the input does not end the request. That is left to the owner, who has to call
    // endAudio() before draining, or the loop would wait for more.
    EXPECT_FALSE(request->isAudioEnded());
    request->endAudio();
    // Of the 469 buffers only those read before the stop arrived.
    EXPECT_LT(drain(*request).size(), 100U);
}

TEST_F(WavFileAudioInputTest, StartFailsForAMissingOrUnreadableFile)
{
    // The first path fails when the file is opened, the second when its header is read.
    const QList<std::pair<QString, const char *>> cases{
        {folder.filePath(QStringLiteral("missing.wav")), "Cannot open the audio file"},
        {write("not audio at all"), "not a RIFF WAVE file"},
    };
    for (const auto &[path, reason] : cases) {
        SCOPED_TRACE(reason);
        // Built outside the try block: creating an input for a bad path must not throw, as the
        // file's errors belong to start().
        WavFileAudioInput input(path, AudioFilePace::AsFastAsPossible);
        try {
            // The error has to come out of start() itself, in the caller's thread, and its text
            // must name the path beside the reason.
            input.start();
            ADD_FAILURE() << "started";
        } catch (const SpeechError &error) {
            EXPECT_TRUE(error.description().contains(QLatin1String(reason))) << error.what();
            EXPECT_TRUE(error.description().contains(path)) << error.what();
        }
    }
}

} // namespace
