/*
 * Drives timers on simulated time that advances in jumps. Owners add() a timer and start() it with
 * a delay, and a real QTimer on the clock's thread calls step() over and over. When no posted call
 * is pending and the quiet check passes, step() moves the time to the earliest deadline and runs
 * that timer's call, directly or by an event posted to the owner's thread. The mutex guards the
 * time, the timers and the spent tokens, and is released before foreign code runs.
 */
#include "SteppedClock.h"

#include <QMutexLocker>
#include <QThread>

#include <memory>

namespace {

// Polls the quiet check; how often changes how soon, never what happens.
constexpr int kPollMs = 2;

} // namespace

SteppedClock::SteppedClock(QObject *parent)
    : QObject(parent)
{
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &SteppedClock::step);
    m_poll.start();
}

SteppedClock::~SteppedClock() = default;

qint64 SteppedClock::now() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

int SteppedClock::add(QObject *owner, std::function<void()> call)
{
    QMutexLocker lock(&m_mutex);
    const int id = ++m_nextId;
    Timer timer;
    timer.owner = owner;
    timer.call = std::move(call);
    m_timers.insert(id, timer);
    return id;
}

void SteppedClock::start(int id, int milliseconds)
{
    QMutexLocker lock(&m_mutex);
    const auto timer = m_timers.find(id);
    if (timer == m_timers.end())
        return;
    // With the time at 100, a delay of 400 gives deadline 500. Negative delays count as 0, since a
    // negative deadline would read as stopped.
    timer->deadline = m_now + qMax(0, milliseconds);
    timer->order = ++m_nextOrder;
    // A call already posted for the earlier run carries the old generation and will be dropped.
    ++timer->generation;
}

void SteppedClock::stop(int id)
{
    QMutexLocker lock(&m_mutex);
    const auto timer = m_timers.find(id);
    if (timer == m_timers.end())
        return;
    timer->deadline = -1;
    ++timer->generation;
}

bool SteppedClock::isActive(int id) const
{
    QMutexLocker lock(&m_mutex);
    const auto timer = m_timers.constFind(id);
    return timer != m_timers.constEnd() && timer->deadline >= 0;
}

void SteppedClock::remove(int id)
{
    QMutexLocker lock(&m_mutex);
    const auto timer = m_timers.find(id);
    if (timer == m_timers.end())
        return;
    if (timer->token >= 0)
        m_spent.insert(timer->token);
    m_timers.erase(timer);
}

void SteppedClock::setQuiet(std::function<bool()> quiet)
{
    m_quiet = std::move(quiet);
}

QList<SteppedClock::Armed> SteppedClock::armedHere() const
{
    QMutexLocker lock(&m_mutex);
    QList<Armed> armed;
    for (auto timer = m_timers.constBegin(); timer != m_timers.constEnd(); ++timer) {
        if (timer->deadline >= 0 && timer->owner->thread() == thread())
            armed.append(Armed{timer.key(), timer->owner, timer->deadline});
    }
    return armed;
}

void SteppedClock::match(int id, qint64 token)
{
    QMutexLocker lock(&m_mutex);
    const auto timer = m_timers.find(id);
    if (timer != m_timers.end())
        timer->token = token;
}

bool SteppedClock::spent(qint64 token) const
{
    QMutexLocker lock(&m_mutex);
    return m_spent.contains(token);
}

// One move at most: to the earliest deadline, once everything posted before
// has run and the world is quiet; the timer's call then runs on its owner's thread.
void SteppedClock::step()
{
    // Time waits for a posted call to finish, because that call may start a timer with an earlier
    // deadline.
    if (m_inFlight.load() > 0 || !m_quiet)
        return;
    {
        QMutexLocker lock(&m_mutex);
        bool any = false;
        for (const Timer &timer : qAsConst(m_timers))
            any = any || timer.deadline >= 0;
        if (!any)
            return;
    }
    // Asked with the mutex released: the check may call armedHere() or match(), which lock it, and
    // QMutex is not recursive by default. Timers can change meanwhile, so the search below starts
    // afresh.
    if (!m_quiet())
        return;

    std::function<void()> call;
    QObject *owner = nullptr;
    int id = 0;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        auto earliest = m_timers.end();
        for (auto timer = m_timers.begin(); timer != m_timers.end(); ++timer) {
            if (timer->deadline < 0)
                continue;
            // Of deadlines 500, 300 and 300, the 300 started first wins.
            if (earliest == m_timers.end() || timer->deadline < earliest->deadline
                || (timer->deadline == earliest->deadline && timer->order < earliest->order))
                earliest = timer;
        }
        if (earliest == m_timers.end())
            return;
        m_now = qMax(m_now, earliest->deadline);
        // Timers fire once; a repeating one has to call start() again.
        earliest->deadline = -1;
        generation = ++earliest->generation;
        id = earliest.key();
        owner = earliest->owner;
        // Copied so that it can run unlocked and may itself start, stop or remove timers, even its
        // own.
        call = earliest->call;
    }
    if (owner->thread() == thread()) {
        call();
        return;
    }
    // Counted until it has run, or its owner went first and the call with it.
    ++m_inFlight;
    // A shared_ptr runs its deleter even for a null pointer, so the count drops when the last copy
    // of the lambda is destroyed, whether it ran or was discarded.
    const auto counted = std::shared_ptr<void>(nullptr, [this](void *) { --m_inFlight; });
    QMetaObject::invokeMethod(
        owner,
        [this, id, generation, call, counted] {
            bool current = false;
            {
                QMutexLocker lock(&m_mutex);
                const auto timer = m_timers.constFind(id);
                // False if the timer was restarted, stopped or removed after the event was posted.
                current = timer != m_timers.constEnd() && timer->generation == generation;
            }
            if (current)
                call();
        },
        Qt::QueuedConnection);
}
