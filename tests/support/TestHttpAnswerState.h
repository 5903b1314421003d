#pragma once

#include <QByteArray>
#include <QString>

// Where the test server is with one answer: what it answers, how far it got,
// and whether it holds it, so a test's clock can tell a held answer from one
// still on its way.
struct TestHttpAnswerState
{
    qint64 serial = 0;     // the request's number at the server, from 1, never reused
    QByteArray method;
    QString path;
    qint64 rangeFirst = 0; // of the Range asked; 0 without one
    qint64 rangeLast = -1; // -1: to the end, or no Range
    qint64 bodyOffset = 0; // the byte of the content the answer's body starts at
    qint64 bodySent = 0;   // body bytes written to the connection
    bool started = false;  // a byte of the answer is written
    bool headerSent = false; // the whole header is
    // Nothing more is sent until a wait ends, or ever: a stall, a trickle's or
    // a drip's next bytes, a huge header's next slice.
    bool held = false;
};
