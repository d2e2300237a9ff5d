// Thrown by the text recogniser when it cannot run at all: no language data, or an image it
// cannot take.
#pragma once

#include "Utilities/VexTalkError.h"

class TextRecognitionError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
