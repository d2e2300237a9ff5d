/*
 * Records the first reason for a cancellation, wakes the waiting operations through a signal and
 * turns the reason into an exception with a readable text.
 */
#include "Platform/CancelToken.h"

namespace {

QString describe(CancelReason reason)
{
    switch (reason) {
    case CancelReason::UserStop: return QStringLiteral("Stopped by the user");
    case CancelReason::TimeOut: return QStringLiteral("The operation timed out");
    case CancelReason::OwnerGone: return QStringLiteral("The operation was abandoned");
    }
    return QStringLiteral("Cancelled");
}

} // namespace

CancelledError::CancelledError(CancelReason reason) : VexTalkError(describe(reason)), m_reason(reason) {}

void CancelToken::cancel(CancelReason reason) const
{
    if (m_notifier->reason)
        return;
    // Set before the signal, because slots run inside the emit and may ask the token for its
    // state.
    m_notifier->reason = reason;
    emit m_notifier->cancelled();
}

void CancelToken::throwIfCancelled() const
{
    if (m_notifier->reason)
        throw CancelledError(*m_notifier->reason);
}
