#pragma once

#include <QObject>
#include <QTcpServer>

class TestHttpServerState;

// The test server's listening socket and its connections, living on the
// server's thread.
class TestHttpListener : public QObject
{
    Q_OBJECT
public:
    explicit TestHttpListener(TestHttpServerState *state);

    // Listens on 127.0.0.1 at an ephemeral port; returns it (0 on failure).
    quint16 listen();
    void closeConnections();
    void shutdown();

private:
    void onNewConnection();

    TestHttpServerState *m_state;
    QTcpServer m_server;
};
