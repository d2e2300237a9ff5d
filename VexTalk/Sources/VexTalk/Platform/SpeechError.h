// The speech layer could not do what was asked: an audio input that does not start (no input
// device, an unreadable audio file) or a recognition that failed. The description says why.
#pragma once

#include "Utilities/VexTalkError.h"

class SpeechError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
