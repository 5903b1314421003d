/*
 * Supplies the elapsed time and the single-shot watches for timing requests, implemented with Qt's
 * timers behind abstract classes. Callers of system() share one clock, which counts from its first
 * use.
 */
#include "RequestClock.h"

#include <QElapsedTimer>
#include <QTimer>

namespace Zarvek {

namespace {

class TimerWatch : public RequestClock::Watch
{
public:
    TimerWatch(QObject *owner, std::function<void()> call)
    {
        m_timer.setSingleShot(true);
        // The owner is the connection's context: once it is destroyed the call is no longer made,
        // even if the watch lives on.
        QObject::connect(&m_timer, &QTimer::timeout, owner, std::move(call));
    }
    // Starting an active watch begins its full time anew.
    void start(int milliseconds) override { m_timer.start(milliseconds); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

class SystemClock : public RequestClock
{
public:
    SystemClock() { m_elapsed.start(); }
    qint64 now() const override { return m_elapsed.elapsed(); }
    std::unique_ptr<Watch> watch(QObject *owner, std::function<void()> call) override
    {
        return std::make_unique<TimerWatch>(owner, std::move(call));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

RequestClock::Watch::~Watch() = default;

RequestClock::~RequestClock() = default;

RequestClock *RequestClock::system()
{
    static SystemClock clock;
    return &clock;
}

} // namespace Zarvek
