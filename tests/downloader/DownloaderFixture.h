#pragma once

#include "AbstractMission.h"
#include "AnswerPeek.h"
#include "DownloadMission.h"
#include "DownloadTask.h"
#include "FileProbe.h"
#include "LauncherLogger.h"
#include "NetworkStatus.h"
#include "RequestClock.h"
#include "RetryTimer.h"
#include "SteppedClock.h"
#include "TestHttpServer.h"

#include <QChildEvent>
#include <QFile>
#include <QMultiMap>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QStringList>

#include <atomic>
#include <functional>

// A network status the test switches by hand. The test's servers listen on
// the loopback and stand for the publisher's, which need an interface.
class FakeNetworkStatus : public Zarvek::NetworkStatusSource
{
public:
    explicit FakeNetworkStatus(bool online = true) : m_online(online) {}
    bool isOnline() override { return m_online.load(); }
    bool reaches(const QString &) override { return isOnline(); }
    void setOnline(bool online) { m_online.store(online); }

private:
    std::atomic<bool> m_online;
};

// A machine with only its loopback interface up, as in a network namespace of
// one's own: offline, and the test's servers are on it.
class LoopbackOnlyMachine : public Zarvek::NetworkStatusSource
{
public:
    bool isOnline() override { return false; }
};

// The downloader's waits on a clock of the test's own: each wait ends on a
// later turn of the event loop, earliest first, with the clock moved to its
// end, so minutes of waiting take no real time.
class FakeRetryTimer : public QObject, public Zarvek::RetryTimer
{
public:
    void callAfter(int milliseconds, QObject *context, std::function<void()> call) override
    {
        m_delays.append(milliseconds);
        m_pending.insert(m_now + milliseconds, Entry{QPointer<QObject>(context), std::move(call)});
        QTimer::singleShot(0, this, [this] { runEarliest(); });
    }

    qint64 now() const { return m_now; }
    int pending() const { return m_pending.size(); }
    QList<int> delays() const { return m_delays; }
    // Called with the new time before the wait that ends then is run.
    std::function<void(qint64)> onAdvance;

private:
    struct Entry
    {
        QPointer<QObject> context;
        std::function<void()> call;
    };

    void runEarliest()
    {
        if (m_pending.isEmpty())
            return;
        const auto first = m_pending.begin();
        m_now = qMax(m_now, first.key());
        const Entry entry = first.value();
        m_pending.erase(first);
        if (onAdvance)
            onAdvance(m_now);
        if (entry.context)
            entry.call();
    }

    qint64 m_now = 0;
    QMultiMap<qint64, Entry> m_pending;
    QList<int> m_delays;
};

// The downloader's request watches on a stepped clock: each is a timer of the
// clock's, owned by the request it watches.
class SteppedRequestClock : public Zarvek::RequestClock
{
public:
    explicit SteppedRequestClock(SteppedClock &clock) : m_clock(clock) {}
    qint64 now() const override { return m_clock.now(); }
    std::unique_ptr<Watch> watch(QObject *owner, std::function<void()> call) override
    {
        return std::make_unique<SteppedWatch>(m_clock, m_clock.add(owner, std::move(call)));
    }

private:
    class SteppedWatch : public Watch
    {
    public:
        SteppedWatch(SteppedClock &clock, int id) : m_clock(clock), m_id(id) {}
        ~SteppedWatch() override { m_clock.remove(m_id); }
        void start(int milliseconds) override { m_clock.start(m_id, milliseconds); }
        void stop() override { m_clock.stop(m_id); }
        bool isActive() const override { return m_clock.isActive(m_id); }

    private:
        SteppedClock &m_clock;
        int m_id;
    };

    SteppedClock &m_clock;
};

// Whether every request the downloader watches waits on an answer the test
// server holds, and has taken all the server sent before it held: then no
// byte can come until the stepped clock moves, and a watch that ends then
// ends for a held answer. Each watch is matched to the answer it waits on, of
// its own file at the address it asked (a redirect's target is not followed).
class HeldAnswers
{
public:
    HeldAnswers(const TestHttpServer &server, SteppedClock &clock) : m_server(server), m_clock(clock) {}

    bool operator()() const
    {
        const QList<TestHttpAnswerState> answers = m_server.answers();
        for (const TestHttpAnswerState &answer : answers) {
            if (!answer.held)
                return false; // bytes on their way
        }
        for (const SteppedClock::Armed &armed : m_clock.armedHere()) {
            const TestHttpAnswerState *held = nullptr;
            for (const TestHttpAnswerState &answer : answers) {
                if (!m_clock.spent(answer.serial) && waitsOn(armed.owner, answer)) {
                    held = &answer;
                    break;
                }
            }
            if (!held)
                return false;
            m_clock.match(armed.id, held->serial);
        }
        return true;
    }

private:
    // The path of the file owner asks about: a mission's own, or the file in
    // progress of the downloader it belongs to; empty when it belongs to none.
    static QString pathAskedBy(const QObject *owner)
    {
        for (; owner; owner = owner->parent()) {
            if (auto *mission = qobject_cast<const Zarvek::AbstractMission *>(owner))
                return mission->url().path();
        }
        return QString();
    }

    static bool waitsOn(QObject *owner, const TestHttpAnswerState &answer)
    {
        const QString path = pathAskedBy(owner);
        if (!path.isEmpty() && path != answer.path)
            return false; // another file's, asked ahead
        if (auto *mission = qobject_cast<Zarvek::DownloadMission *>(owner)) {
            // Its range's rest, the first byte on, or the whole file; taken up
            // to the held byte, and its header read once it was sent whole.
            const qint64 position = qMax<qint64>(0, mission->rangeStart()) + mission->bytesWritten();
            return answer.method == "GET" && (answer.rangeLast == mission->rangeEnd() || answer.rangeLast < 0)
                   && answer.bodyOffset + answer.bodySent == position
                   && (!answer.headerSent || mission->lastStatus() != 0);
        }
        if (qobject_cast<Zarvek::FileProbe *>(owner)) {
            // A HEAD, or a first GET from the first byte on, before its header.
            return (answer.method == "HEAD" || (answer.method == "GET" && answer.rangeFirst == 0 && answer.rangeLast < 0))
                   && !answer.headerSent;
        }
        if (qobject_cast<Zarvek::AnswerPeek *>(owner)) {
            // Its own GET of the first byte, before anything was sent: what
            // comes it reads at once, and ends.
            return answer.method == "GET" && answer.rangeFirst == 0 && answer.rangeLast == 0 && !answer.started;
        }
        return false;
    }

    const TestHttpServer &m_server;
    SteppedClock &m_clock;
};

// The downloader's watches and the test server's waits on one stepped clock,
// which moves once every answer in flight is held (and whatever else the test
// waits for is done). Made before the server and the downloader, gone after them.
struct HeldAnswerClock
{
    SteppedClock stepped;
    SteppedRequestClock requests{stepped};

    // ready: what else must hold before the clock moves (none: nothing).
    void drive(TestHttpServer &server, std::function<bool()> ready = {})
    {
        server.setClock(&stepped);
        // Held answers are matched to their watches even while the test holds
        // the clock: a request let go meanwhile ends what it waited on.
        stepped.setQuiet([held = HeldAnswers(server, stepped), ready = std::move(ready)] {
            const bool quiet = held();
            return quiet && (!ready || ready());
        });
    }
};

// Calls back when the watched object gains or loses a child: the downloader
// creates a mission for a file right after it opened the file.
class ChildWatch : public QObject
{
public:
    ChildWatch(QObject *watched, std::function<void(QEvent::Type, QObject *)> call)
        : m_call(std::move(call))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
            m_call(event->type(), static_cast<QChildEvent *>(event)->child());
        return false;
    }

private:
    std::function<void(QEvent::Type, QObject *)> m_call;
};

namespace DownloaderFixture {

// Keeps the local error log out of the developer's own folders and apart from
// every other test program's: its folder is named after the launcher whatever
// the program, and each program deletes the log when its logger starts, so each
// gets a home of its own. Called before anything is logged.
inline void isolateLog()
{
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    QStandardPaths::setTestModeEnabled(true);
}

inline QQueue<Zarvek::DownloadTask> queueOf(const QList<Zarvek::DownloadTask> &tasks)
{
    QQueue<Zarvek::DownloadTask> queue;
    for (const auto &task : tasks)
        queue.enqueue(task);
    return queue;
}

inline QStringList logLines()
{
    QFile file(Zarvek::LauncherLogger::instance()->path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool allZero(const QByteArray &data)
{
    for (const char byte : data) {
        if (byte != 0)
            return false;
    }
    return true;
}

} // namespace DownloaderFixture
