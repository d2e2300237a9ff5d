// A network transfer failed: no connection, a transport error or an unusable answer.
#pragma once

#include "Utilities/VexTalkError.h"

class NetworkError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
