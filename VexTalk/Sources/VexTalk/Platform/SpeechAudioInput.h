// Where the audio of a recognition comes from: the microphone, or a WAV file for tests and
// the benchmark. Created by the speech layer (`SpeechRecognizer::openAudioInput`); the
// object is the open input, and destroying it stops and closes it.
//
//   auto input = recognizer.openAudioInput();
//   input->installTap(1024, request);
//   try { input->start(); } catch (const SpeechError &error) { input->removeTap(); input.reset(); }
//   ...
//   input->stop();
//   input->removeTap();
//
// Main thread only; the tap appends to the request from whichever thread reads the audio.
#pragma once

#include <memory>

class SpeechAudioRequest;

class SpeechAudioInput {
public:
    virtual ~SpeechAudioInput() = default;

    // While the input runs, every `framesPerBuffer` frames it reads go to `request` as one
    // buffer, converted to 16 kHz mono 16-bit. A finite source ends the request's audio when
    // it has delivered everything. Replaces an earlier tap.
    virtual void installTap(int framesPerBuffer, std::shared_ptr<SpeechAudioRequest> request) = 0;
    // Nothing more reaches the request; safe without a tap.
    virtual void removeTap() = 0;
    // Starts reading. Throws SpeechError when the input cannot start (no input device, a
    // device that refuses to open, an audio file that is not readable PCM).
    virtual void start() = 0;
    // Stops reading; safe when not running.
    virtual void stop() = 0;
};
