// A running recognition of one request's audio, started by the speech layer
// (`SpeechRecognizer::startRecognition`). Destroying it cancels it.
#pragma once

class SpeechRecognitionTask {
public:
    virtual ~SpeechRecognitionTask() = default;

    // Ends the recognition without a final result. No call of the result handler starts after
    // this returns. Must not be called from the handler. Safe to call twice.
    virtual void cancel() = 0;
};
