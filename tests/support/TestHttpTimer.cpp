/*
 * Hides from a connection whether its delays run on Qt's timer or on a stepped clock. The
 * constructor makes that choice once, and both kinds end in the same function, which runs the call
 * stored by the latest start().
 */
#include "TestHttpTimer.h"

#include "SteppedClock.h"

TestHttpTimer::TestHttpTimer(QObject *owner, SteppedClock *clock)
    : m_clock(clock)
{
    const auto run = [this] {
        const std::function<void()> call = m_call; // the call may start the timer again
        if (call)
            call();
    };
    if (m_clock) {
        m_id = m_clock->add(owner, run);
    } else {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, owner, run);
    }
}

TestHttpTimer::~TestHttpTimer()
{
    // The clock holds a function that captures this object, so it must be dropped here.
    if (m_clock)
        m_clock->remove(m_id);
}

void TestHttpTimer::start(int milliseconds, std::function<void()> call)
{
    m_call = std::move(call);
    if (m_clock)
        m_clock->start(m_id, milliseconds);
    else
        m_timer.start(milliseconds);
}

void TestHttpTimer::stop()
{
    if (m_clock)
        m_clock->stop(m_id);
    else
        m_timer.stop();
}

bool TestHttpTimer::isActive() const
{
    return m_clock ? m_clock->isActive(m_id) : m_timer.isActive();
}
