// The secret store could not read, write, search or delete an item; the description says
// why (no Secret Service, a refused unlock, a failed call).
#pragma once

#include "Utilities/VexTalkError.h"

class SecretStoreError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
