/*
 * Accepts client sockets on the loopback interface and owns a TestHttpConnection for each as its
 * direct child.
 */
#include "TestHttpListener.h"

#include "TestHttpConnection.h"
#include "TestHttpServerState.h"

#include <QTcpSocket>

TestHttpListener::TestHttpListener(TestHttpServerState *state)
    : m_state(state)
    , m_server(this)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpListener::onNewConnection);
}

quint16 TestHttpListener::listen()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return m_server.serverPort();
}

void TestHttpListener::onNewConnection()
{
    // One signal can stand for several waiting clients, so the queue is emptied.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const int number = m_state->totalConnections.fetchAndAddOrdered(1) + 1;
        new TestHttpConnection(socket, m_state, number, this);
    }
}

void TestHttpListener::closeConnections()
{
    // findChildren() returns its own list, so deleting children does not disturb the loop.
    for (TestHttpConnection *connection : findChildren<TestHttpConnection *>(QString(), Qt::FindDirectChildrenOnly))
        delete connection;
}

void TestHttpListener::shutdown()
{
    // Closed first, so no new client is accepted during the deletions.
    m_server.close();
    closeConnections();
}
