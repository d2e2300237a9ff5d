// A child process could not be run as asked (a request the runner refuses).
#pragma once

#include "Utilities/VexTalkError.h"

class ProcessError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
