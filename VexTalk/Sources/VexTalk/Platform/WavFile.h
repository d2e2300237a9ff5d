// The layout of a RIFF WAVE file: its PCM format and where its sample bytes lie. Every size
// in the file is checked against the file's length; a data chunk that claims more than the
// file holds (as streamed writers leave it) ends at the end of the file.
#pragma once

#include "Platform/PcmConverter.h"

class QIODevice;

struct WavFileLayout {
    PcmFormat format;
    qint64 dataOffset = 0;  // of the first sample byte
    qint64 dataSize = 0;    // whole frames only
};

// Reads the chunks of `file` (open for reading, positioned anywhere). Throws SpeechError,
// whose description says what is wrong ("not a RIFF WAVE file"), when it is not a WAVE file
// of integer PCM (8, 16, 24 or 32 bits) or 32-bit float samples.
[[nodiscard]] WavFileLayout readWavFileLayout(QIODevice &file);
