// Running the event loop in tests until a condition holds, always bounded in time.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <chrono>
#include <functional>

// Runs the event loop until `done` holds or `limit` has passed; whether it held.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Runs the event loop until a precise timer of a little more than `interval`, started now,
// has fired: every precise timer of at most that interval started before it (as single
// shots under 2 s are) has fired by then.
inline bool waitPast(std::chrono::milliseconds interval)
{
    bool fired = false;
    QTimer::singleShot(interval + std::chrono::milliseconds(5), Qt::PreciseTimer, [&fired] { fired = true; });
    return waitUntil([&fired] { return fired; }, interval + std::chrono::seconds(10));
}
