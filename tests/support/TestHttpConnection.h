#pragma once

#include "TestHttpResponsePlan.h"

#include <QFile>
#include <QObject>
#include <QTimer>

class QTcpSocket;
class TestHttpServerState;

// One client connection of the test server, on the server's thread: reads
// requests one after another (keep-alive, pipelining) and sends each answer as
// its plan says, streaming file bodies in chunks as the socket drains.
class TestHttpConnection : public QObject
{
    Q_OBJECT
public:
    TestHttpConnection(QTcpSocket *socket, TestHttpServerState *state, int number, QObject *parent);
    ~TestHttpConnection() override;

    void close();

private:
    void onReadyRead();
    void takeNextRequest();
    void sendHeaders();
    void startBody();
    void pump();
    void resumeBody();
    void endResponse();

    QTcpSocket *m_socket;
    TestHttpServerState *m_state;
    int m_number;
    QByteArray m_input;
    bool m_busy = false;
    bool m_closing = false;
    TestHttpResponsePlan m_plan;
    QFile m_file;
    qint64 m_position = 0;  // next body byte to send
    qint64 m_remaining = 0; // body bytes still to send
    qint64 m_bodySent = 0;
    bool m_bodyStallDone = false;
    bool m_sendingBody = false;
    QTimer m_stallTimer;
    QTimer m_dripTimer;
    qint64 m_dripAllowance = 0;
    bool m_trickleWaiting = false;
};
