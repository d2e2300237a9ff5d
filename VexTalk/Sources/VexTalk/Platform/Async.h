// Waiting on the Qt event loop from coroutines (QCoro tasks), always under a CancelToken.
//
//   QCoro::Task<> Poller::run(CancelToken token) {
//       QPointer<Poller> self(this);
//       co_await sleepFor(std::chrono::seconds(1), token);  // CancelledError when cancelled
//       if (!self) co_return;                               // the owner went away meanwhile
//   }
//
// A coroutine that outlives its owner must not resume into it: hold the owner by QPointer
// and check it after each wait. Resumption is queued, so it happens on a later turn of the
// event loop, never inside the signal that woke it.
#pragma once

#include "Platform/CancelToken.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace AsyncInternal {

// Emits `fired` once for whichever of its sources comes first.
class Wakeup : public QObject {
    Q_OBJECT
signals:
    void fired();
};

} // namespace AsyncInternal

// Suspends until `sender` emits `signal` (or is destroyed) or `token` is cancelled; throws
// CancelledError in the latter case. Connect before anything can emit: the signal must come
// after this call starts.
template<typename Sender, typename Signal>
QCoro::Task<> waitForSignal(Sender *sender, Signal signal, CancelToken token)
{
    token.throwIfCancelled();
    AsyncInternal::Wakeup wakeup;
    QObject::connect(sender, signal, &wakeup, &AsyncInternal::Wakeup::fired);
    QObject::connect(sender, &QObject::destroyed, &wakeup, &AsyncInternal::Wakeup::fired);
    QObject::connect(token.notifier(), &CancelNotifier::cancelled, &wakeup, &AsyncInternal::Wakeup::fired);
    co_await qCoro(&wakeup, &AsyncInternal::Wakeup::fired);
    token.throwIfCancelled();
}

// Suspends for `duration`; throws CancelledError as soon as `token` is cancelled.
QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancelToken token);

// Suspends until every call queued on the main thread before it has run.
QCoro::Task<> afterQueuedCalls();
