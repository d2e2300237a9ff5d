/*
 * Runs one recognition on a worker thread that starts in the constructor. The worker waits for the
 * shared decoder, pulls buffers from the request and calls the handler on its own thread, first
 * with partial texts and then with one final result or error. A stop request travels through the
 * same token to the wait for the decoder, the wait for audio and the checks before each report.
 */
#include "Platform/PocketSphinxRecognitionTask.h"

#include "Platform/PocketSphinxDecoder.h"
#include "Platform/SpeechAudioRequest.h"
#include "Platform/SpeechError.h"

namespace {

const QString kNothingRecognized = QStringLiteral("No speech was recognized");

SpeechRecognitionUpdate resultUpdate(const QString &text, bool isFinal)
{
    return {.result = SpeechRecognitionResult{.bestTranscription = text, .isFinal = isFinal}};
}

// Decodes until the final result, the end of the audio or `stop`; the final update, or
// nothing when stopped.
std::optional<SpeechRecognitionUpdate> recognize(PocketSphinxDecoder &decoder, SpeechAudioRequest &request,
                                                 const SpeechResultHandler &onUpdate, std::stop_token stop)
{
    const bool reportPartials = request.shouldReportPartialResults();
    decoder.startUtterance();
    bool heardSpeech = false;
    QString partial;
    while (auto buffer = request.nextBuffer(stop)) {
        decoder.process(*buffer);
        const bool inSpeech = decoder.inSpeech();
        heardSpeech = heardSpeech || inSpeech;
        if (heardSpeech && reportPartials) {
            const QString text = decoder.hypothesis();
            // The hypothesis often stays the same from buffer to buffer, so just changed texts are
            // reported, and none once a stop was requested.
            if (!text.isEmpty() && text != partial && !stop.stop_requested()) {
                partial = text;
                onUpdate(resultUpdate(text, false));
            }
        }
        // Silence counts after speech was heard: with speech states no, yes, yes, no, the
        // utterance ends at the fourth buffer. Leading silence does not end it.
        if (heardSpeech && !inSpeech) {
            // The utterance must end before the hypothesis is read, because only then is the text
            // final.
            decoder.endUtterance();
            const QString text = decoder.hypothesis();
            if (!text.isEmpty())
                return resultUpdate(text, true);
            // Sound without words: listen on.
            heardSpeech = false;
            partial.clear();
            decoder.startUtterance();
        }
    }
    decoder.endUtterance();
    // The loop ends both when the audio is over and when stopped, and this check tells the two
    // apart.
    if (stop.stop_requested())
        return std::nullopt;
    const QString text = decoder.hypothesis();
    if (text.isEmpty())
        return SpeechRecognitionUpdate{.error = kNothingRecognized};
    return resultUpdate(text, true);
}

} // namespace

PocketSphinxRecognitionTask::PocketSphinxRecognitionTask(std::shared_ptr<PocketSphinxDecoder> decoder,
                                                         std::shared_ptr<SpeechAudioRequest> request,
                                                         SpeechResultHandler onUpdate)
    : m_worker([decoder = std::move(decoder), request = std::move(request),
                onUpdate = std::move(onUpdate)](std::stop_token stop) {
          if (!decoder) {
              onUpdate({.error = QStringLiteral("The speech recognizer is not loaded")});
              return;
          }
          std::optional<SpeechRecognitionUpdate> last;
          // The decoder is held within this block alone, so it is already free for another task
          // when the final update is delivered.
          if (auto use = decoder->acquire(stop)) {
              try {
                  last = recognize(*decoder, *request, onUpdate, stop);
              } catch (const SpeechError &error) {
                  // A decoder failure is reported as the final update. An utterance it leaves open
                  // is ended by the next startUtterance.
                  last = SpeechRecognitionUpdate{.error = error.description()};
              }
          }
          if (last && !stop.stop_requested())
              onUpdate(*last);
      })
{
}

PocketSphinxRecognitionTask::~PocketSphinxRecognitionTask()
{
    cancel();
}

void PocketSphinxRecognitionTask::cancel()
{
    // Joining makes cancel wait for a handler call in progress, and no call follows its return. It
    // must not be called from the handler, since a thread cannot join itself. A second cancel
    // finds nothing to join and does nothing.
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
}
