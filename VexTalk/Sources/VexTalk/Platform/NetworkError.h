// A network transfer failed: no connection, a transport error, a transfer that went idle for
// longer than its time-out (`isTimeOut()`, "The request timed out.") or an unusable answer.
#pragma once

#include "Utilities/VexTalkError.h"

class NetworkError : public VexTalkError {
public:
    explicit NetworkError(QString description, bool timedOut = false)
        : VexTalkError(std::move(description)), m_timedOut(timedOut) {}

    [[nodiscard]] bool isTimeOut() const { return m_timedOut; }

private:
    bool m_timedOut;
};
