#pragma once

#include "TestHttpAnswerState.h"
#include "TestHttpFault.h"
#include "TestHttpRequestRecord.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <memory>

class SteppedClock;
class TestHttpListener;
class TestHttpServerState;

// A programmable HTTP/1.1 server for tests on 127.0.0.1 at an ephemeral port.
// It runs on its own thread, so it keeps answering while the test's thread waits
// in a nested event loop. Serves GET and HEAD with keep-alive, single byte
// ranges ("bytes=a-b", "bytes=a-", "bytes=-n"), content from memory or streamed
// from a file, canned replies, and per-path faults (TestHttpFault).
// Unknown paths answer 404. Every method may be called from any thread.
class TestHttpServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    TestHttpServer();
    ~TestHttpServer();

    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    bool isListening() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by path.
    QString url(const QString &path = QStringLiteral("/")) const;

    // Content: ranges apply, Accept-Ranges is sent.
    void setContent(const QString &path, const QByteArray &body,
                    const QByteArray &contentType = "application/octet-stream");
    // Streamed from disk in chunks when requested; the file is read at request
    // time (404 when it is missing then).
    void setFile(const QString &path, const QString &filePath,
                 const QByteArray &contentType = "application/octet-stream");
    // A fixed reply: status, headers and body as given (ranges do not apply).
    void setResponse(const QString &path, int status, const QByteArray &body, const Headers &headers = {});
    void setJson(const QString &path, const QByteArray &json, int status = 200);
    void remove(const QString &path);

    // Replaces the path's faults with this one.
    void setFault(const QString &path, const TestHttpFault &fault);
    void addFault(const QString &path, const TestHttpFault &fault);
    void clearFaults(const QString &path);
    void clearAllFaults();

    QList<TestHttpRequestRecord> requests() const;
    QList<TestHttpRequestRecord> requests(const QString &path) const;
    void clearRequests();

    int openConnections() const;
    int totalConnections() const;
    // Drops every open connection at once (the listening socket stays).
    void closeAllConnections();

    // The stalls, drips and trickles of the faults wait on this clock instead
    // of Qt's timers; set before the first request, and it outlives the server.
    void setClock(SteppedClock *clock);
    // The answer each open connection is at.
    QList<TestHttpAnswerState> answers() const;

private:
    std::unique_ptr<TestHttpServerState> m_state;
    QThread m_thread;
    TestHttpListener *m_listener = nullptr;
    quint16 m_port = 0;
};
