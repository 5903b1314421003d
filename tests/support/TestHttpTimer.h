#pragma once

#include <QTimer>

#include <functional>

class SteppedClock;

// One single-shot timer of a test server's connection: Qt's, or one on the
// test's stepped clock when the server has one.
class TestHttpTimer
{
public:
    TestHttpTimer(QObject *owner, SteppedClock *clock);
    ~TestHttpTimer();
    TestHttpTimer(const TestHttpTimer &) = delete;
    TestHttpTimer &operator=(const TestHttpTimer &) = delete;

    // Calls call once after milliseconds, instead of what was set before.
    void start(int milliseconds, std::function<void()> call);
    void stop();
    bool isActive() const;

private:
    SteppedClock *m_clock;
    int m_id = 0;
    QTimer m_timer;
    std::function<void()> m_call;
};
