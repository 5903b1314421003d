#pragma once

#include "TestHttpAnswerState.h"
#include "TestHttpFault.h"
#include "TestHttpRequestRecord.h"
#include "TestHttpResponsePlan.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>

#include <atomic>

class SteppedClock;

// What the test thread programs and the server thread reads: routes, faults and
// the request records, all behind one lock.
class TestHttpServerState
{
public:
    struct Route
    {
        bool isContent = true;
        int status = 200;
        QByteArray contentType;
        TestHttpResponsePlan::Headers headers;
        QByteArray body;
        QString filePath;
    };

    void setRoute(const QString &path, const Route &route);
    void removeRoute(const QString &path);
    void setFault(const QString &path, const TestHttpFault &fault);
    void addFault(const QString &path, const TestHttpFault &fault);
    void clearFaults(const QString &path);
    void clearAllFaults();

    QList<TestHttpRequestRecord> requests() const;
    QList<TestHttpRequestRecord> requests(const QString &path) const;
    void clearRequests();

    void setBaseUrl(const QString &baseUrl);

    // Records the request and plans its answer (finished, ready to send).
    TestHttpResponsePlan answer(const TestHttpRequestRecord &request, bool keepAlive);

    // The answer each connection is at; a connection between answers has none.
    void setAnswerState(int connection, const TestHttpAnswerState &state);
    void clearAnswerState(int connection);
    QList<TestHttpAnswerState> answerStates() const;

    // The clock the connections' stalls, drips and trickles run on; nullptr: Qt's timers.
    std::atomic<SteppedClock *> clock{nullptr};

    QAtomicInt openConnections;
    QAtomicInt totalConnections;

private:
    struct PathFaults
    {
        QList<TestHttpFault> faults;
        QList<int> hits;
    };

    mutable QMutex m_mutex;
    QString m_baseUrl;
    QHash<QString, Route> m_routes;
    QHash<QString, PathFaults> m_faults;
    QList<TestHttpRequestRecord> m_requests;
    qint64 m_serial = 0;
    QHash<int, TestHttpAnswerState> m_answers;
};
