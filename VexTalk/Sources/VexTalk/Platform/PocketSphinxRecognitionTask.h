// The recognition of one request on a worker thread of its own: takes the request's buffers in
// order, decodes them, reports each new partial hypothesis (when the request asks for
// partial results) and ends with the final result when the decoder's speech detection sees
// the speaker stop (speech, then a second of silence) or when the audio ends. An utterance
// without words (a cough, a click) is dropped and listening goes on; audio that ends without
// any words ends with an error.
#pragma once

#include "Platform/SpeechRecognitionTask.h"
#include "Platform/SpeechRecognizer.h"

#include <memory>
#include <thread>

class PocketSphinxDecoder;

class PocketSphinxRecognitionTask final : public SpeechRecognitionTask {
public:
    // Without a decoder the task reports an error at once.
    PocketSphinxRecognitionTask(std::shared_ptr<PocketSphinxDecoder> decoder,
                                std::shared_ptr<SpeechAudioRequest> request, SpeechResultHandler onUpdate);
    ~PocketSphinxRecognitionTask() override;

    void cancel() override;

private:
    std::jthread m_worker;
};
