// Why an update check or download ended without an update: its description is the reason the
// update service logs ("Update aborted: ...", "No update available: ...") and the dialog shows.
#pragma once

#include "Utilities/VexTalkError.h"

class UpdateError : public VexTalkError {
public:
    using VexTalkError::VexTalkError;
};
