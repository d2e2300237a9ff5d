// Spoken audio for the speech tests and the benchmark, made at run time: espeak-ng speaks the
// text, sox turns it into 16 kHz mono 16-bit and appends silence.
#pragma once

#include <QString>
#include <QtGlobal>

#include <vector>

// Writes `text` spoken in US English to the WAV file `path`, followed by `silenceSeconds` of
// silence; false (with the reason on standard error) when a tool fails.
[[nodiscard]] bool writeSpokenWav(const QString &text, const QString &path, double silenceSeconds);
// Writes `seconds` of digital silence as a 16 kHz mono 16-bit WAV file to `path`.
[[nodiscard]] bool writeSilentWav(const QString &path, double seconds);
// The samples of a 16-bit PCM WAV file (all channels interleaved); empty when it cannot be read.
[[nodiscard]] std::vector<qint16> readWavSamples(const QString &path);
