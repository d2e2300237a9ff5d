/*
 * Plays a WAV file into a speech tap from a reading thread. The tap exists only once both a
 * request and the file's format are known, so `installTap` and `start` each try to connect it and
 * may come in either order. The thread owns the file and copies of the settings; it shares just
 * the tap slot with the main thread, so a tap can be changed during playback.
 */
#include "Platform/WavFileAudioInput.h"

#include "Platform/SpeechAudioTap.h"
#include "Platform/SpeechError.h"
#include "Platform/WavFile.h"

#include <QFile>

#include <chrono>
#include <condition_variable>
#include <mutex>

// The tap the reading thread writes to, replaced or removed by the main thread.
struct WavFileAudioInput::TapSlot {
    // Held for the whole of a write or finish, so once `removeTap` returns the old tap is no
    // longer in use.
    std::mutex mutex;
    std::optional<SpeechAudioTap> tap;
};

namespace {

// Waits until `deadline` or a stop request.
void sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop)
{
    // Nothing notifies this condition and its predicate stays false, so only the deadline or the
    // stop token ends the wait.
    std::mutex mutex;
    std::condition_variable_any wakeup;
    std::unique_lock lock(mutex);
    (void)wakeup.wait_until(lock, stop, deadline, [] { return false; });
}

} // namespace

WavFileAudioInput::WavFileAudioInput(QString path, AudioFilePace pace)
    : m_path(std::move(path)), m_pace(pace), m_slot(std::make_shared<TapSlot>())
{
}

WavFileAudioInput::~WavFileAudioInput()
{
    stop();
}

void WavFileAudioInput::connectTap()
{
    const std::lock_guard lock(m_slot->mutex);
    // The old tap goes without `finish`, so samples still pending in it are dropped.
    m_slot->tap.reset();
    if (m_request && m_format)
        m_slot->tap.emplace(*m_format, m_framesPerBuffer, m_request);
}

void WavFileAudioInput::installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request)
{
    m_framesPerBuffer = framesPerBuffer;
    m_request = std::move(request);
    connectTap();
}

void WavFileAudioInput::removeTap()
{
    m_request.reset();
    connectTap();
}

void WavFileAudioInput::start()
{
    // The previous reader must be gone before the format and tap change; if opening then fails,
    // the input stays stopped.
    stop();
    auto file = std::make_unique<QFile>(m_path);
    if (!file->open(QIODevice::ReadOnly))
        throw SpeechError(QStringLiteral("Cannot open the audio file %1: %2").arg(m_path, file->errorString()));
    WavFileLayout layout;
    try {
        layout = readWavFileLayout(*file);
    } catch (const SpeechError &error) {
        throw SpeechError(QStringLiteral("Cannot read the audio file %1: %2").arg(m_path, error.description()));
    }
    m_format = layout.format;
    // Connected before the thread starts, so the first buffer already finds its tap.
    connectTap();
    m_reader = std::jthread([file = std::move(file), layout, frames = qint64(m_framesPerBuffer), pace = m_pace,
                             slot = m_slot](std::stop_token stop) {
        const qint64 frameBytes = layout.format.bytesPerFrame();
        const qint64 totalFrames = layout.dataSize / frameBytes;
        const auto started = std::chrono::steady_clock::now();
        qint64 framesRead = 0;
        bool readable = file->seek(layout.dataOffset);
        while (readable && framesRead < totalFrames && !stop.stop_requested()) {
            const QByteArray bytes = file->read(std::min(frames, totalFrames - framesRead) * frameBytes);
            // An empty read ends the loop even when frames are still expected, as when the file
            // has shrunk.
            readable = !bytes.isEmpty();
            framesRead += bytes.size() / frameBytes;
            // Deadlines count from the start, so delays do not add up: at 16000 Hz the first 1024
            // frames are written after 64 ms.
            if (pace == AudioFilePace::RealTime) {
                const auto heard = std::chrono::duration<double>(double(framesRead) / layout.format.sampleRate);
                sleepUntil(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(heard), stop);
            }
            const std::lock_guard lock(slot->mutex);
            // Asked again because a stop request may be what ended the sleep.
            if (slot->tap && !stop.stop_requested())
                slot->tap->write(bytes);
        }
        const std::lock_guard lock(slot->mutex);
        // Reached after a failed read too, so the request's audio still ends; after a stop it is
        // left open.
        if (slot->tap && !stop.stop_requested())
            slot->tap->finish();
    });
}

void WavFileAudioInput::stop()
{
    if (m_reader.joinable()) {
        m_reader.request_stop();
        m_reader.join();
    }
}
