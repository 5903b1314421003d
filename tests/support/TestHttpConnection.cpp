/*
 * Parses HTTP requests out of a socket's byte stream and plays back the answer plan that the
 * shared state gives for each one. Control runs through takeNextRequest(), sendHeaders(),
 * startBody(), pump() and endResponse(), with a timed stall possible between two steps. m_busy is
 * set from the moment a request is taken until its answer ends, so pipelined requests wait in
 * m_input and answers keep their order. pump() is entered again from bytesWritten, the drip tick
 * and the stall timer, so it keeps its progress in members.
 */
#include "TestHttpConnection.h"

#include "TestHttpServerState.h"

#include <QTcpSocket>
#include <QUrl>

namespace {

constexpr int kMaxRequestBytes = 1024 * 1024;
constexpr qint64 kChunk = 64 * 1024;
constexpr qint64 kHighWater = 256 * 1024; // unsent bytes held in the socket at most
constexpr int kDripTickMs = 50;
// On a stepped clock a header this large goes out a slice each tick: the
// seconds Qt spends on a header of megabytes (it reads one byte by byte) are
// then the clock's, and a slice is past what a reader with a cap takes in.
constexpr int kHeaderSliceBytes = 128 * 1024;
constexpr int kHeaderSliceMs = 100;

// "bytes=a-b" or "bytes=a-" as first and last (-1: to the end); none: 0 and -1.
QPair<qint64, qint64> askedRange(const QByteArray &header)
{
    if (!header.startsWith("bytes="))
        return {0, -1};
    const QByteArray bounds = header.mid(6);
    const int dash = bounds.indexOf('-');
    // A suffix range such as "bytes=-500" has its dash at 0 and is reported as no range;
    // "bytes=100-199" gives 100 and 199.
    if (dash <= 0)
        return {0, -1};
    const QByteArray last = bounds.mid(dash + 1).trimmed();
    return {bounds.left(dash).trimmed().toLongLong(), last.isEmpty() ? -1 : last.toLongLong()};
}

} // namespace

TestHttpConnection::TestHttpConnection(QTcpSocket *socket, TestHttpServerState *state, int number,
                                       QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_state(state)
    , m_number(number)
    , m_stallTimer(this, state->clock.load())
    , m_dripTimer(this, state->clock.load())
{
    // Takes the socket over from its former parent, so it is destroyed together with this
    // connection.
    m_socket->setParent(this);
    m_state->openConnections.ref();
    connect(m_socket, &QTcpSocket::readyRead, this, &TestHttpConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &TestHttpConnection::pump);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    // Bytes that came in before the connect above may raise no new readyRead; the queued call
    // picks them up once the constructor is done.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &TestHttpConnection::onReadyRead, Qt::QueuedConnection);
}

TestHttpConnection::~TestHttpConnection()
{
    m_state->clearAnswerState(m_number);
    m_state->openConnections.deref();
}

void TestHttpConnection::close()
{
    // Set before the abort, so a takeNextRequest() that is still queued starts no new answer.
    // abort() drops unsent bytes, unlike the disconnectFromHost() in endResponse().
    m_closing = true;
    m_stallTimer.stop();
    m_dripTimer.stop();
    m_state->clearAnswerState(m_number);
    m_socket->abort();
}

void TestHttpConnection::publish(bool held)
{
    m_answer.held = held;
    m_answer.bodySent = m_bodySent;
    m_state->setAnswerState(m_number, m_answer);
}

void TestHttpConnection::onReadyRead()
{
    m_input.append(m_socket->readAll());
    // The cap covers all input not yet consumed, including pipelined requests that wait behind a
    // busy answer.
    if (m_input.size() > kMaxRequestBytes) {
        close();
        deleteLater();
        return;
    }
    if (!m_busy)
        takeNextRequest();
}

void TestHttpConnection::takeNextRequest()
{
    if (m_busy || m_closing)
        return;
    const int headerEnd = m_input.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    const QList<QByteArray> lines = m_input.left(headerEnd).split('\n');
    TestHttpRequestRecord request;
    // value() yields an empty array for a missing part, so a malformed request line leaves empty
    // fields instead of reading out of bounds. trimmed() drops the carriage return that the split
    // leaves.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    const QByteArray version = requestLine.value(2);
    // "/a%20b?x=1" becomes the path "/a b" and the query "x=1".
    const int question = request.target.indexOf('?');
    request.path = QUrl::fromPercentEncoding(question < 0 ? request.target : request.target.left(question));
    request.query = question < 0 ? QString() : QString::fromLatin1(request.target.mid(question + 1));
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines.at(i).indexOf(':');
        if (colon > 0)
            request.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
    }
    request.time = QDateTime::currentDateTimeUtc();
    request.connection = m_number;

    // A request body (none expected) is skipped once it has arrived whole.
    const qint64 bodySize = qMax<qint64>(0, request.header("Content-Length").toLongLong());
    // Nothing has been removed from m_input yet, so the next readyRead parses the same request
    // again from its start.
    if (m_input.size() < headerEnd + 4 + bodySize)
        return;
    m_input.remove(0, int(headerEnd + 4 + bodySize));

    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.0 closes unless asked to keep the connection; other versions keep it unless asked to
    // close.
    const bool keepAlive = version == "HTTP/1.0" ? connection.contains("keep-alive") : !connection.contains("close");
    m_busy = true;
    m_plan = m_state->answer(request, keepAlive);
    if (m_plan.hangUp) {
        close();
        return;
    }

    m_bodySent = 0;
    m_answer = TestHttpAnswerState();
    m_answer.serial = m_plan.serial;
    m_answer.method = request.method;
    m_answer.path = request.path;
    const QPair<qint64, qint64> range = askedRange(request.header("Range"));
    m_answer.rangeFirst = range.first;
    m_answer.rangeLast = range.second;
    m_answer.bodyOffset = m_plan.bodyOffset;
    m_headerWritten = 0;
    publish(m_plan.stallBeforeHeadersMs != 0);
    if (m_plan.stallBeforeHeadersMs < 0)
        return; // hold for ever: the connection stays busy until closed
    if (m_plan.stallBeforeHeadersMs == 0) {
        sendHeaders();
        return;
    }
    m_stallTimer.start(m_plan.stallBeforeHeadersMs, [this] { sendHeaders(); });
}

void TestHttpConnection::sendHeaders()
{
    // The count may run past the end of the block, where mid() clips the data: 300 KiB go out as
    // 128, 128 and 44 KiB, m_headerWritten ends at 384 KiB and the comparison below takes the
    // header as done.
    const bool sliced = m_state->clock.load() && m_plan.headerBlock.size() > kHeaderSliceBytes;
    const int length = sliced ? kHeaderSliceBytes : m_plan.headerBlock.size() - m_headerWritten;
    m_socket->write(m_plan.headerBlock.mid(m_headerWritten, length));
    m_headerWritten += length;
    m_answer.started = true;
    if (m_headerWritten < m_plan.headerBlock.size()) {
        publish(true);
        m_stallTimer.start(kHeaderSliceMs, [this] { sendHeaders(); });
        return;
    }
    m_answer.headerSent = true;
    publish(m_plan.stallAfterHeadersMs != 0);
    if (m_plan.stallAfterHeadersMs < 0)
        return;
    if (m_plan.stallAfterHeadersMs == 0) {
        startBody();
        return;
    }
    m_stallTimer.start(m_plan.stallAfterHeadersMs, [this] { startBody(); });
}

void TestHttpConnection::dripTick()
{
    // At 1000 bytes per second a tick grants 50 bytes, and unused allowance builds up to 100 at
    // most, so a slow reader cannot save up a large burst. Rates under 20 bytes per second are
    // raised to one byte a tick.
    const qint64 perTick = qMax<qint64>(1, m_plan.dripBytesPerSecond * kDripTickMs / 1000);
    m_dripAllowance = qMin(m_dripAllowance + perTick, 2 * perTick);
    m_dripTimer.start(kDripTickMs, [this] { dripTick(); });
    pump();
}

void TestHttpConnection::startBody()
{
    m_position = m_plan.bodyOffset;
    m_remaining = m_plan.bodyLength;
    // An empty body, as for HEAD or a 416, needs no file, and pump() then goes straight to
    // endResponse().
    if (m_plan.bodyFromFile && m_remaining > 0) {
        m_file.setFileName(m_plan.filePath);
        // The headers have already gone out, so a failure can no longer become an error status and
        // breaks the connection instead.
        if (!m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_position)) {
            close();
            return;
        }
    }
    m_bodySent = 0;
    m_bodyStallDone = false;
    m_sendingBody = true;
    if (m_plan.dripBytesPerSecond > 0) {
        // With no allowance yet, the pump() below sends nothing and the first bytes go out with
        // the first tick.
        m_dripAllowance = 0;
        m_dripTimer.start(kDripTickMs, [this] { dripTick(); });
    }
    pump();
}

void TestHttpConnection::pump()
{
    // bytesWritten also fires for header bytes and during a stall, when no body may be sent.
    if (!m_sendingBody)
        return;
    // Each pass sends one piece, cut to the tightest limit in force. The loop stops at the
    // high-water mark, and bytesWritten starts it again.
    while (m_remaining > 0 && m_socket->bytesToWrite() < kHighWater) {
        qint64 size = qMin(kChunk, m_remaining);
        const bool trickling = m_plan.trickleAfterBytes >= 0 && m_bodySent >= m_plan.trickleAfterBytes;
        // bytesWritten for the previous byte calls pump() before the interval is over; the flag
        // holds the next byte back until the timer clears it.
        if (trickling && m_trickleWaiting) {
            publish(true);
            return;
        }
        if (trickling)
            size = 1;
        else if (m_plan.trickleAfterBytes >= 0)
            size = qMin(size, m_plan.trickleAfterBytes - m_bodySent);
        if (!m_bodyStallDone && m_plan.stallAfterBodyBytes >= 0) {
            // Pieces are clipped below so that the count meets the threshold exactly: for 100000
            // bytes they are 65536 and 34464. The loop needs bytes left to send, so a threshold at
            // or past the body's end causes no stall.
            if (m_bodySent == m_plan.stallAfterBodyBytes) {
                m_bodyStallDone = true;
                // Makes pump() ignore bytesWritten until resumeBody(). For a negative time no
                // timer is set and the answer stays held.
                m_sendingBody = false;
                m_dripTimer.stop();
                if (m_plan.stallAfterBodyMs >= 0)
                    m_stallTimer.start(m_plan.stallAfterBodyMs, [this] { resumeBody(); });
                publish(true);
                return;
            }
            size = qMin(size, m_plan.stallAfterBodyBytes - m_bodySent);
        }
        if (m_plan.dripBytesPerSecond > 0)
            size = qMin(size, m_dripAllowance);
        if (size <= 0) {
            publish(true); // the drip's next bytes come with its next tick
            return;
        }
        const QByteArray data = m_plan.bodyFromFile ? m_file.read(size) : m_plan.body.mid(int(m_position), int(size));
        if (data.isEmpty()) { // the file shrank under us
            close();
            return;
        }
        m_socket->write(data);
        m_position += data.size();
        m_remaining -= data.size();
        m_bodySent += data.size();
        if (m_plan.dripBytesPerSecond > 0)
            m_dripAllowance -= data.size();
        if (trickling && m_remaining > 0) {
            m_trickleWaiting = true;
            m_stallTimer.start(m_plan.trickleIntervalMs, [this] {
                m_trickleWaiting = false;
                pump();
            });
            publish(true);
            return;
        }
    }
    if (m_remaining == 0) {
        endResponse();
        return;
    }
    publish(false); // the socket's buffer is full: its reader takes the next bytes
}

void TestHttpConnection::resumeBody()
{
    // m_bodyStallDone stays set, otherwise pump() would stall again at the same byte count.
    m_sendingBody = true;
    if (m_plan.dripBytesPerSecond > 0)
        m_dripTimer.start(kDripTickMs, [this] { dripTick(); });
    publish(false);
    pump();
}

void TestHttpConnection::endResponse()
{
    m_sendingBody = false;
    m_dripTimer.stop();
    m_state->clearAnswerState(m_number);
    m_file.close();
    if (m_plan.closeAfter) {
        m_closing = true;
        m_socket->disconnectFromHost(); // after the bytes still queued
        return;
    }
    m_busy = false;
    // Queued rather than called, so a run of pipelined requests does not nest one answer inside
    // another on the stack. The call is needed because bytes already in m_input raise no further
    // readyRead.
    QMetaObject::invokeMethod(this, &TestHttpConnection::takeNextRequest, Qt::QueuedConnection);
}
