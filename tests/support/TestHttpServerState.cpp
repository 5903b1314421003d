/*
 * Keeps the test server's routes, faults, request records and connection states, and turns a
 * request into a finished response plan. One mutex is held for the whole of each method, so a test
 * can reprogram a path while the server thread answers. The getters return copies, which stay as
 * they are when later requests arrive.
 */
#include "TestHttpServerState.h"

#include <QFileInfo>
#include <QMutexLocker>

void TestHttpServerState::setRoute(const QString &path, const Route &route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, route);
}

void TestHttpServerState::removeRoute(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_routes.remove(path);
}

void TestHttpServerState::setFault(const QString &path, const TestHttpFault &fault)
{
    QMutexLocker lock(&m_mutex);
    // The new fault starts with a hit count of 0, even when the same fault was set before.
    m_faults.insert(path, PathFaults{{fault}, {0}});
}

void TestHttpServerState::addFault(const QString &path, const TestHttpFault &fault)
{
    QMutexLocker lock(&m_mutex);
    // Creates an empty entry for a path without faults. The two lists run in parallel, so each
    // fault appended needs its own counter at the same index.
    PathFaults &entry = m_faults[path];
    entry.faults.append(fault);
    entry.hits.append(0);
}

void TestHttpServerState::clearFaults(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    m_faults.remove(path);
}

void TestHttpServerState::clearAllFaults()
{
    QMutexLocker lock(&m_mutex);
    m_faults.clear();
}

QList<TestHttpRequestRecord> TestHttpServerState::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

QList<TestHttpRequestRecord> TestHttpServerState::requests(const QString &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<TestHttpRequestRecord> matching;
    for (const TestHttpRequestRecord &request : m_requests) {
        if (request.path == path)
            matching.append(request);
    }
    return matching;
}

void TestHttpServerState::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void TestHttpServerState::setBaseUrl(const QString &baseUrl)
{
    QMutexLocker lock(&m_mutex);
    m_baseUrl = baseUrl;
}

TestHttpResponsePlan TestHttpServerState::answer(const TestHttpRequestRecord &request, bool keepAlive)
{
    QMutexLocker lock(&m_mutex);
    // Recorded before anything is decided, so requests answered with 404 or 405 show up as well.
    m_requests.append(request);

    TestHttpResponsePlan plan;
    plan.serial = ++m_serial;
    plan.baseUrl = m_baseUrl;
    plan.headOnly = request.method == "HEAD";
    plan.rangeHeader = request.header("Range");
    plan.clientOffersGzip = request.header("Accept-Encoding").toLower().contains("gzip");
    plan.keepAlive = keepAlive;

    const auto route = m_routes.constFind(request.path);
    // The method is checked before the route: a POST to an unknown path gets 405, not 404.
    if (request.method != "GET" && request.method != "HEAD") {
        plan.replaceWithError(405);
    } else if (route == m_routes.constEnd()) {
        plan.replaceWithError(404);
    } else {
        plan.isContent = route->isContent;
        plan.status = route->status;
        plan.contentType = route->contentType;
        plan.headers = route->headers;
        plan.body = route->body;
        plan.filePath = route->filePath;
        if (!plan.filePath.isEmpty()) {
            const QFileInfo file(plan.filePath);
            // The size is looked up anew for each request, so a file may change between two of
            // them. A folder at that path counts as missing.
            if (file.isFile())
                plan.fileSize = file.size();
            else
                plan.replaceWithError(404);
        }
    }

    // Faults come after the route and also apply to a plan that is already an error. They run in
    // the order they were added, each working on what the one before left.
    auto faults = m_faults.find(request.path);
    if (faults != m_faults.end()) {
        for (int i = 0; i < faults->faults.size(); ++i) {
            const TestHttpFault &fault = faults->faults.at(i);
            // A skipped HEAD does not count as a hit: after HEAD, GET, GET a getOnly fault has
            // been applied with 1 and then 2.
            if (fault.getOnly && plan.headOnly)
                continue;
            fault.applyTo(plan, ++faults->hits[i]);
        }
    }
    // Must stay last, since it computes the header block and body slice from the fields set above.
    plan.finish();
    return plan;
}

void TestHttpServerState::setAnswerState(int connection, const TestHttpAnswerState &state)
{
    QMutexLocker lock(&m_mutex);
    m_answers.insert(connection, state);
}

void TestHttpServerState::clearAnswerState(int connection)
{
    QMutexLocker lock(&m_mutex);
    m_answers.remove(connection);
}

QList<TestHttpAnswerState> TestHttpServerState::answerStates() const
{
    QMutexLocker lock(&m_mutex);
    return m_answers.values();
}
