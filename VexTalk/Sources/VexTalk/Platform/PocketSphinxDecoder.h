// One pocketsphinx decoder with its configuration (RAII over ps_decoder_t and cmd_ln_t): the
// acoustic model, the language model and the dictionary of a model folder, decoding 16 kHz
// audio with the decoder's own speech detection.
//
// Loading broken model files can end the whole process (the library calls exit() or crashes
// on some of them): run `vextalk-speech-probe` on the files first (PocketSphinxRecognizer
// does), which loads them the same way in a process of its own.
//
// A decoder is used by one thread at a time: `acquire` hands it out.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <utility>

struct cmd_ln_s;
struct ps_decoder_s;

// The files of a model folder in the layout of Debian's pocketsphinx-en-us package.
struct SpeechModelFiles {
    QString acousticModel;  // folder: "<folder>/en-us"
    QString languageModel;  // "<folder>/en-us.lm.bin"
    QString dictionary;     // "<folder>/cmudict-en-us.dict"

    [[nodiscard]] static SpeechModelFiles inFolder(const QString &folder);
    // The probe program's arguments: the three paths in this order.
    [[nodiscard]] QStringList paths() const { return {acousticModel, languageModel, dictionary}; }
};

class PocketSphinxDecoder {
public:
    // Silence after speech that ends an utterance.
    static constexpr std::chrono::milliseconds kEndOfSpeechSilence{1000};

    // Throws SpeechError when the decoder cannot be made from `files`.
    explicit PocketSphinxDecoder(const SpeechModelFiles &files);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder &) = delete;
    PocketSphinxDecoder &operator=(const PocketSphinxDecoder &) = delete;

    // Exclusive use: waits while another thread holds the decoder. Empty when `stop` was
    // requested first.
    class Use;
    [[nodiscard]] std::optional<Use> acquire(std::stop_token stop);

    // Each throws SpeechError when the decoder reports a failure. Starting ends an open
    // utterance first (one left open by a failure); ending without one does nothing.
    void startUtterance();
    void process(std::span<const qint16> samples);
    void endUtterance();
    // Whether the audio processed last held speech.
    [[nodiscard]] bool inSpeech() const;
    // The best hypothesis of the utterance so far (final after `endUtterance`); empty when
    // there is none.
    [[nodiscard]] QString hypothesis() const;

private:
    void release();

    cmd_ln_s *m_config = nullptr;
    ps_decoder_s *m_decoder = nullptr;
    std::mutex m_mutex;
    std::condition_variable_any m_released;
    bool m_inUse = false;
    bool m_inUtterance = false;
};

class PocketSphinxDecoder::Use {
public:
    explicit Use(PocketSphinxDecoder &decoder) : m_decoder(&decoder) {}
    Use(Use &&other) noexcept : m_decoder(std::exchange(other.m_decoder, nullptr)) {}
    Use &operator=(Use &&) = delete;
    ~Use()
    {
        if (m_decoder)
            m_decoder->release();
    }
    PocketSphinxDecoder *operator->() const { return m_decoder; }

private:
    PocketSphinxDecoder *m_decoder;
};
