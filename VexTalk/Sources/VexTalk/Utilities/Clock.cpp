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

ManualClock::ManualClock(QDateTime start) : m_previous(g_manualClock)
{
    set(std::move(start));
    g_manualClock = this;
}

ManualClock::~ManualClock()
{
    g_manualClock = m_previous;
}

void ManualClock::set(QDateTime time)
{
    m_now = time.toUTC();
}

void ManualClock::advance(std::chrono::milliseconds by)
{
    m_now = m_now.addMSecs(by.count());
}
