#pragma once

#include "TestHttpAnswerState.h"
#include "TestHttpResponsePlan.h"
#include "TestHttpTimer.h"

#include <QFile>
#include <QObject>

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
    void dripTick();
    void endResponse();
    // Tells the test's clock where this answer is; held: nothing more is
    // sent until a wait ends.
    void publish(bool held);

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
    int m_headerWritten = 0;
    bool m_bodyStallDone = false;
    bool m_sendingBody = false;
    TestHttpTimer m_stallTimer;
    TestHttpTimer m_dripTimer;
    qint64 m_dripAllowance = 0;
    bool m_trickleWaiting = false;
    TestHttpAnswerState m_answer;
};
