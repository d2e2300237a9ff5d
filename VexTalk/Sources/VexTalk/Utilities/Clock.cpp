/*
 * Answers what time it is, from the system clock or from the innermost manual clock, and signals
 * when manual time changes. Manual clocks must end in reverse order of creation, because each
 * restores the one it found.
 */
#include "Utilities/Clock.h"

namespace {
ManualClock *g_manualClock = nullptr;
}

QDateTime Clock::now()
{
    if (g_manualClock)
        return g_manualClock->now();
    return QDateTime::currentDateTimeUtc();
}

ClockChanges &ClockChanges::shared()
{
    static ClockChanges changes;
    return changes;
}

ManualClock::ManualClock(QDateTime start) : m_now(start.toUTC()), m_previous(g_manualClock)
{
    g_manualClock = this;
    emit ClockChanges::shared().moved();
}

ManualClock::~ManualClock()
{
    g_manualClock = m_previous;
    emit ClockChanges::shared().moved();
}

void ManualClock::set(QDateTime time)
{
    m_now = time.toUTC();
    // A clock covered by a nested one changes silently, since now() does not read it.
    if (g_manualClock == this)
        emit ClockChanges::shared().moved();
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    set(m_now.addMSecs(by.count()));
}
