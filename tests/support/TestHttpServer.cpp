/*
 * Runs an HTTP server for tests on a thread of its own and reaches it in two ways. Routes, faults
 * and request records go through the shared state, which the listener is given too, while
 * listening, shutting down and dropping connections are blocking calls run on the listener's
 * thread. The port is known once the constructor returns.
 */
#include "TestHttpServer.h"

#include "TestHttpListener.h"
#include "TestHttpServerState.h"

TestHttpServer::TestHttpServer()
    : m_state(new TestHttpServerState)
{
    m_thread.setObjectName(QStringLiteral("TestHttpServer"));
    m_listener = new TestHttpListener(m_state.get());
    m_listener->moveToThread(&m_thread);
    // The deferred delete runs on the server thread as it finishes, so the listener is destroyed
    // on the thread it belongs to.
    QObject::connect(&m_thread, &QThread::finished, m_listener, &QObject::deleteLater);
    m_thread.start();
    // Blocks until listen() has run there, so m_port is set before the base URL is built from it.
    QMetaObject::invokeMethod(m_listener, [this] { m_port = m_listener->listen(); },
                              Qt::BlockingQueuedConnection);
    m_state->setBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

TestHttpServer::~TestHttpServer()
{
    // Must come before quit(): without a running event loop the blocking call would not return.
    // wait() then keeps m_state alive until the listener that points to it is gone.
    QMetaObject::invokeMethod(m_listener, [this] { m_listener->shutdown(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString TestHttpServer::url(const QString &path) const
{
    // The path goes in last, so an escape such as %20 in it is not taken for a place marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void TestHttpServer::setContent(const QString &path, const QByteArray &body, const QByteArray &contentType)
{
    TestHttpServerState::Route route;
    route.body = body;
    route.contentType = contentType;
    m_state->setRoute(path, route);
}

void TestHttpServer::setFile(const QString &path, const QString &filePath, const QByteArray &contentType)
{
    TestHttpServerState::Route route;
    route.filePath = filePath;
    route.contentType = contentType;
    m_state->setRoute(path, route);
}

void TestHttpServer::setResponse(const QString &path, int status, const QByteArray &body, const Headers &headers)
{
    TestHttpServerState::Route route;
    // Turns off the default of Route, under which the body would be served as content with byte
    // ranges.
    route.isContent = false;
    route.status = status;
    route.body = body;
    route.headers = headers;
    m_state->setRoute(path, route);
}

void TestHttpServer::setJson(const QString &path, const QByteArray &json, int status)
{
    setResponse(path, status, json, {{"Content-Type", "application/json"}});
}

void TestHttpServer::remove(const QString &path) { m_state->removeRoute(path); }

void TestHttpServer::setFault(const QString &path, const TestHttpFault &fault) { m_state->setFault(path, fault); }

void TestHttpServer::addFault(const QString &path, const TestHttpFault &fault) { m_state->addFault(path, fault); }

void TestHttpServer::clearFaults(const QString &path) { m_state->clearFaults(path); }

void TestHttpServer::clearAllFaults() { m_state->clearAllFaults(); }

QList<TestHttpRequestRecord> TestHttpServer::requests() const { return m_state->requests(); }

QList<TestHttpRequestRecord> TestHttpServer::requests(const QString &path) const
{
    return m_state->requests(path);
}

void TestHttpServer::clearRequests() { m_state->clearRequests(); }

int TestHttpServer::openConnections() const { return m_state->openConnections.loadAcquire(); }

int TestHttpServer::totalConnections() const { return m_state->totalConnections.loadAcquire(); }

void TestHttpServer::closeAllConnections()
{
    // Would deadlock if called on the server thread itself.
    QMetaObject::invokeMethod(m_listener, [this] { m_listener->closeConnections(); },
                              Qt::BlockingQueuedConnection);
}

void TestHttpServer::setClock(SteppedClock *clock) { m_state->clock = clock; }

QList<TestHttpAnswerState> TestHttpServer::answers() const { return m_state->answerStates(); }
