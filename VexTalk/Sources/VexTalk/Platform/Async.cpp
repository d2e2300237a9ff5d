#include "Platform/Async.h"

QCoro::Task<> sleepFor(std::chrono::milliseconds duration, CancelToken token)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(duration);
    timer.start();
    co_await waitForSignal(&timer, &QTimer::timeout, token);
}
