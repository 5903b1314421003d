#pragma once

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <atomic>
#include <functional>

// Time of a test's own for timers on several threads (the client's watches,
// the test server's stalls and drips). It stands still while anything can
// still happen without it: only when the test's quiet check passes does it
// move, to the earliest deadline, and run that timer's call on its owner's
// thread. A 400 ms stall then ends an answer the server holds, never a busy
// machine's slow turn, and a trickle's bytes come at their times on it.
class SteppedClock : public QObject
{
public:
    // A timer of the clock's own thread that runs.
    struct Armed
    {
        int id = 0;
        QObject *owner = nullptr;
        qint64 deadline = 0;
    };

    explicit SteppedClock(QObject *parent = nullptr);
    ~SteppedClock() override;

    qint64 now() const;

    // A timer whose call runs on owner's thread; removed before its owner goes.
    int add(QObject *owner, std::function<void()> call);
    void start(int id, int milliseconds);
    void stop(int id);
    bool isActive(int id) const;
    void remove(int id);

    // Whether the world is quiet, asked on the clock's thread before each
    // move; until one is set the clock stands still.
    void setQuiet(std::function<bool()> quiet);
    // Timers that run whose owners live on the clock's thread.
    QList<Armed> armedHere() const;

    // The quiet check found timer id waiting on what token names (an answer
    // the server holds). Once the timer is removed, no timer matches that
    // token again: what a request waited on ends with it, though the server
    // may not have seen the request let go yet.
    void match(int id, qint64 token);
    bool spent(qint64 token) const;

private:
    struct Timer
    {
        QObject *owner = nullptr;
        std::function<void()> call;
        qint64 deadline = -1; // -1: stopped
        quint64 order = 0;    // equal deadlines end in the order they were set
        quint64 generation = 0;
        qint64 token = -1;
    };

    void step();

    mutable QMutex m_mutex;
    qint64 m_now = 0;
    int m_nextId = 0;
    quint64 m_nextOrder = 0;
    QHash<int, Timer> m_timers;
    QSet<qint64> m_spent;
    std::function<bool()> m_quiet;
    std::atomic<int> m_inFlight{0}; // calls posted to other threads and not yet run
    QTimer m_poll;
};
