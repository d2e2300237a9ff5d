// Cancellation of asynchronous work. A `CancelToken` is a shared, copyable handle: every
// copy sees the same state. `cancel(reason)` marks it once (later calls keep the first
// reason) and emits `CancelNotifier::cancelled` synchronously; every operation awaiting on
// the token then ends with `CancelledError` carrying the reason.
//
//   CancelToken token;
//   auto task = runner.run(request, token);
//   stopButton -> token.cancel(CancelReason::UserStop);
//
// Main thread only.
#pragma once

#include "Platform/CancelledError.h"

#include <QObject>

#include <memory>
#include <optional>

class CancelNotifier : public QObject {
    Q_OBJECT
public:
    std::optional<CancelReason> reason;
signals:
    void cancelled();
};

class CancelToken {
public:
    CancelToken() : m_notifier(std::make_shared<CancelNotifier>()) {}

    void cancel(CancelReason reason) const;
    [[nodiscard]] bool isCancelled() const { return m_notifier->reason.has_value(); }
    [[nodiscard]] std::optional<CancelReason> reason() const { return m_notifier->reason; }
    // Throws CancelledError when the token is cancelled.
    void throwIfCancelled() const;
    // The object whose `cancelled` signal announces the cancellation.
    [[nodiscard]] CancelNotifier *notifier() const { return m_notifier.get(); }

private:
    std::shared_ptr<CancelNotifier> m_notifier;
};
