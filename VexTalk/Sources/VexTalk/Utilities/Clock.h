// The process-wide clock. Code that needs the current time asks `Clock::now()`; tests put a
// `ManualClock` in place for a scope and move it by hand.
//
//   ManualClock clock(QDateTime::fromString("2024-05-01T12:00:00Z", Qt::ISODate));
//   clock.advance(std::chrono::minutes(5));
//
// Main thread only while a manual clock is installed.
#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>

class Clock {
public:
    // The current time in UTC, millisecond precision.
    [[nodiscard]] static QDateTime now();
};

// Announces every change of the process clock by hand (a manual clock put in place, moved or
// gone), so that what waits for a time of day looks again. Real time passes without a signal.
class ClockChanges : public QObject {
    Q_OBJECT
public:
    static ClockChanges &shared();

signals:
    void moved();

private:
    ClockChanges() = default;
};

// Replaces the process clock while it lives; nesting restores the previous one.
class ManualClock {
public:
    explicit ManualClock(QDateTime start);
    ~ManualClock();
    ManualClock(const ManualClock &) = delete;
    ManualClock &operator=(const ManualClock &) = delete;

    void set(QDateTime time);
    void advance(std::chrono::milliseconds by);
    [[nodiscard]] QDateTime now() const { return m_now; }

private:
    QDateTime m_now;
    ManualClock *m_previous;
};
