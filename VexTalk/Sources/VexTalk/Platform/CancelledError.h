// Thrown by every operation that was waiting on a cancelled `CancelToken`.
#pragma once

#include "Utilities/VexTalkError.h"

enum class CancelReason { UserStop, TimeOut, OwnerGone };

class CancelledError : public VexTalkError {
public:
    explicit CancelledError(CancelReason reason);
    [[nodiscard]] CancelReason reason() const { return m_reason; }

private:
    CancelReason m_reason;
};
