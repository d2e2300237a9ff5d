/*
 * Wraps the library's C calls, turning their failures into SpeechError, and lends the decoder to
 * one thread at a time. A user acquires it, runs start, process and end for each utterance, and
 * gives it back when the Use object is destroyed. The mutex guards just the in-use flag; the
 * decoding methods take no lock and rely on the caller holding a Use.
 */
#include "Platform/PocketSphinxDecoder.h"

#include "Platform/Logger.h"
#include "Platform/SpeechError.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdarg>
#include <cstdio>

namespace {

const Logger &pocketSphinxDecoderLogger()
{
    static const Logger instance(QStringLiteral("com.morlenco.vextalk.PocketSphinx"));
    return instance;
}

// The library's errors go to the log (the fatal ones, which end the process, as warnings);
// its progress chatter and its dump of the settings are dropped.
void forwardLibraryMessage(void *, err_lvl_t level, const char *format, ...)
{
    if (level != ERR_ERROR && level != ERR_FATAL)
        return;
    // Longer messages are cut to fit, with the terminating zero included.
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    pocketSphinxDecoderLogger().log(level == ERR_FATAL ? LogLevel::Warning : LogLevel::Info, QString::fromLocal8Bit(text).trimmed());
}

void routeLibraryMessages()
{
    // A static initialiser runs once even when several threads construct decoders, and the
    // callback applies to the whole process.
    static const bool routed = [] {
        err_set_callback(forwardLibraryMessage, nullptr);
        err_set_logfp(nullptr);
        return true;
    }();
    (void)routed;
}

} // namespace

SpeechModelFiles SpeechModelFiles::inFolder(const QString &folder)
{
    return {folder + QStringLiteral("/en-us"), folder + QStringLiteral("/en-us.lm.bin"),
            folder + QStringLiteral("/cmudict-en-us.dict")};
}

PocketSphinxDecoder::PocketSphinxDecoder(const SpeechModelFiles &files)
{
    routeLibraryMessages();
    // These arrays own the bytes behind the pointers given to cmd_ln_init, so they must live until
    // that call returns.
    const QByteArray acoustic = files.acousticModel.toLocal8Bit();
    const QByteArray language = files.languageModel.toLocal8Bit();
    const QByteArray dictionary = files.dictionary.toLocal8Bit();
    // Frames are 10 ms long.
    const QByteArray silenceFrames = QByteArray::number(qint64(kEndOfSpeechSilence.count() / 10));
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", acoustic.constData(), "-lm", language.constData(),
                           "-dict", dictionary.constData(), "-samprate", "16000", "-vad_postspeech",
                           silenceFrames.constData(), nullptr);
    if (!m_config)
        throw SpeechError(QStringLiteral("The speech decoder's settings were refused"));
    m_decoder = ps_init(m_config);
    if (!m_decoder) {
        // The destructor does not run when a constructor throws, so the configuration is freed
        // here.
        cmd_ln_free_r(m_config);
        throw SpeechError(QStringLiteral("The speech decoder did not start"));
    }
}

PocketSphinxDecoder::~PocketSphinxDecoder()
{
    ps_free(m_decoder);
    cmd_ln_free_r(m_config);
}

std::optional<PocketSphinxDecoder::Use> PocketSphinxDecoder::acquire(std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    // The wait ends when the decoder is free or a stop is requested, so a cancelled task does not
    // hang behind a long recognition.
    if (!m_released.wait(lock, stop, [this] { return !m_inUse; }))
        return std::nullopt;
    m_inUse = true;
    return Use(*this);
}

void PocketSphinxDecoder::release()
{
    {
        // The lock ends before the notification, so a woken waiter can take the mutex at once.
        const std::lock_guard lock(m_mutex);
        m_inUse = false;
    }
    m_released.notify_all();
}

void PocketSphinxDecoder::startUtterance()
{
    endUtterance();
    if (ps_start_utt(m_decoder) < 0)
        throw SpeechError(QStringLiteral("The speech decoder did not start an utterance"));
    // Set after success, so a failed start leaves nothing for endUtterance to end.
    m_inUtterance = true;
}

void PocketSphinxDecoder::process(std::span<const qint16> samples)
{
    // The two FALSE arguments mean that the samples are searched now and that they are not the
    // whole utterance.
    if (ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, FALSE) < 0)
        throw SpeechError(QStringLiteral("The speech decoder failed on the audio"));
}

void PocketSphinxDecoder::endUtterance()
{
    if (!m_inUtterance)
        return;
    // Cleared before the call that may fail, so the next startUtterance does not try to end the
    // same utterance again.
    m_inUtterance = false;
    if (ps_end_utt(m_decoder) < 0)
        throw SpeechError(QStringLiteral("The speech decoder did not end the utterance"));
}

bool PocketSphinxDecoder::inSpeech() const
{
    return ps_get_in_speech(m_decoder) != 0;
}

QString PocketSphinxDecoder::hypothesis() const
{
    // A null result means no hypothesis yet. The text is copied because the library owns the
    // buffer.
    const char *text = ps_get_hyp(m_decoder, nullptr);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}
