/*
 * Suspends coroutines on the event loop, with wake-up objects that live in the coroutine's frame
 * and go away with it.
 */
#include "Platform/Async.h"

#include <QCoreApplication>

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(duration);
    timer.start();
    co_await waitForSignal(&timer, &QTimer::timeout, token);
}

QCoro::Task<> afterQueuedCalls()
{
    AsyncInternal::Wakeup reached;
    // The frame may be gone before the queued call runs; the QPointer is then null and the call
    // does nothing.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [wakeup = QPointer<AsyncInternal::Wakeup>(&reached)] {
            if (wakeup)
                emit wakeup->fired();
        },
        Qt::QueuedConnection);
    co_await qCoro(&reached, &AsyncInternal::Wakeup::fired);
}
