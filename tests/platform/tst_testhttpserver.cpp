/*
 * Checks a local HTTP server: its answers, its planned faults and its record of requests. A test
 * registers content under a path, perhaps with a fault for the same path, and then talks to the
 * server over a RawConnection, which shows the bytes as sent; two tests use QNetworkAccessManager
 * to see what a full client makes of them. A RawConnection keeps unread bytes between calls, so
 * requests and reads must be paired in order. The last test covers the random files used as
 * content.
 */
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

// One parsed answer. A reading that ended early is told by complete being false; status may then
// still be 0, if not even the headers came.
struct RawResponse
{
    int status = 0;
    // Kept as a list in the order received, so a repeated name stays visible; header gives the
    // first match.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    bool complete = false; // headers and Content-Length bytes arrived

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &pair : headers) {
            if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
                return pair.second;
        }
        return QByteArray();
    }
    bool hasHeader(const QByteArray &name) const { return !header(name).isNull(); }
};

// Speaks HTTP by hand, so a test sees exactly what the server sends.
class RawConnection
{
public:
    explicit RawConnection(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        // The wait ends at the connection or after five seconds; isConnected tells which.
        m_socket.waitForConnected(5000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &method, const QString &path, const QList<QByteArray> &headers = {})
    {
        // HTTP/1.1 keeps the connection open by default, so one object can carry several requests.
        // The path goes out as given, so a caller writes "%20" for a blank.
        QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (const QByteArray &header : headers)
            request += header + "\r\n";
        m_socket.write(request + "\r\n");
        m_socket.flush();
    }

    // Reads one response; with headOnly, no body is expected.
    RawResponse read(bool headOnly = false, int timeoutMs = 10000)
    {
        RawResponse response;
        QElapsedTimer timer;
        timer.start();
        int headerEnd = -1;
        // Bytes left from an earlier reading are searched first, so a second pipelined answer may
        // need no waiting. If the time runs out or the connection closes first, the empty response
        // goes back with complete false.
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!waitForData(timer, timeoutMs))
                return response;
        }
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        // "HTTP/1.1 206 Partial Content" splits to 206 at index 1; value gives an empty piece
        // instead of failing when the line is too short, and the status is then 0.
        response.status = lines.value(0).split(' ').value(1).toInt();
        for (int i = 1; i < lines.size(); ++i) {
            // Only the first colon parts name and value, so an address in Location keeps its own.
            // trimmed removes the carriage return that splitting at the line feed leaves.
            const int colon = lines.at(i).indexOf(':');
            response.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        m_buffer.remove(0, headerEnd + 4);
        // Without a Content-Length the close ends the body.
        const bool untilClose = !headOnly && !response.hasHeader("Content-Length");
        // A HEAD answer states the length of a body that is not sent, so the length to read is
        // taken as 0. Without a Content-Length, the largest int is a mark the buffer is not meant
        // to reach, so the loop below runs until the close or the timeout.
        const qint64 length = headOnly ? 0 : untilClose ? std::numeric_limits<int>::max()
                                                        : response.header("Content-Length").toLongLong();
        while (m_buffer.size() < length) {
            if (!waitForData(timer, timeoutMs))
                break;
        }
        response.body = m_buffer.left(int(length));
        // Takes away this body alone. After "first" with a length of 5, five bytes go and a
        // pipelined answer behind them stays for the next read.
        m_buffer.remove(0, response.body.size());
        // With a length, completeness is a count of bytes; without one, the close itself is the
        // proof, and a timeout on an open connection is not.
        response.complete = untilClose ? m_socket.state() != QAbstractSocket::ConnectedState
                                       : response.body.size() == length;
        return response;
    }

    // True when the server closed the connection within the time.
    bool waitClosed(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (m_socket.state() == QAbstractSocket::ConnectedState) {
            if (!waitForData(timer, timeoutMs))
                break;
        }
        return m_socket.state() != QAbstractSocket::ConnectedState;
    }

    // Bytes that arrived within the time, without waiting longer.
    QByteArray readFor(int milliseconds)
    {
        QElapsedTimer timer;
        timer.start();
        // The result of waitForData can be ignored, as the loop tests time and state itself.
        // Emptying the buffer afterwards means that a later call returns new bytes only.
        while (timer.elapsed() < milliseconds && m_socket.state() == QAbstractSocket::ConnectedState)
            waitForData(timer, milliseconds);
        QByteArray data = m_buffer;
        m_buffer.clear();
        return data;
    }

private:
    // The one place where the socket is read. True means "go on", not "bytes came": after a quiet
    // 100 ms on an open connection it is true as well, so callers loop and test their own
    // condition. False means the time is up or the connection closed with nothing more to read.
    bool waitForData(const QElapsedTimer &timer, int timeoutMs)
    {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        // waitForReadyRead blocks this thread without running its event loop, so the server cannot
        // depend on that loop to answer. Bytes already received are tested first, since the wait
        // looks for new ones only.
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(qMin<qint64>(left, 100)))) {
            return m_socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs;
        }
        m_buffer.append(m_socket.readAll());
        return true;
    }

    QTcpSocket m_socket;
    // Received but not yet handed out; read, waitClosed and readFor share it.
    QByteArray m_buffer;
};

// The expected numbers in the tables, such as "/1000" and the offsets, rest on this length; the
// fixed seed makes each run use the same bytes.
const QByteArray kContent = TestFiles::randomBytes(1000, 7);

} // namespace

class TestTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void answersByteRanges_data();
    void answersByteRanges();
    void keepsConnectionsAlive();
    void servesParallelRangedRequestsFromDisk();
    void faultsShapeTheAnswer_data();
    void faultsShapeTheAnswer();
    void failsFirstRequestsThenServes();
    void faultsCanBeLimitedAndCleared();
    void stallsHoldTheAnswer_data();
    void stallsHoldTheAnswer();
    void dripsTheBodySlowly();
    void gzipBodyDecodesToTheContent();
    void recordsRequestsAndConnections();
    void writesRepeatableRandomFiles();
};

void TestTestHttpServer::answersByteRanges_data()
{
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("length");

    QTest::newRow("no range gives the whole content") << QByteArray() << 200 << QByteArray() << 0 << 1000;
    QTest::newRow("a closed range gives its bytes") << QByteArray("bytes=10-19") << 206
                                                    << QByteArray("bytes 10-19/1000") << 10 << 10;
    QTest::newRow("an open-ended range runs to the end") << QByteArray("bytes=990-") << 206
                                                         << QByteArray("bytes 990-999/1000") << 990 << 10;
    QTest::newRow("an end past the content is clamped") << QByteArray("bytes=995-5000") << 206
                                                        << QByteArray("bytes 995-999/1000") << 995 << 5;
    // Counts from the end: 1000 - 4 = 996, through 999.
    QTest::newRow("a suffix range gives the last bytes") << QByteArray("bytes=-4") << 206
                                                         << QByteArray("bytes 996-999/1000") << 996 << 4;
    QTest::newRow("a start past the end is not satisfiable") << QByteArray("bytes=1000-") << 416
                                                             << QByteArray("bytes */1000") << 0 << 0;
    // Answering 200 with everything is allowed, as a server may ignore Range; two parts would need
    // a multipart body.
    QTest::newRow("several ranges are ignored") << QByteArray("bytes=0-1,5-6") << 200 << QByteArray() << 0 << 1000;
}

void TestTestHttpServer::answersByteRanges()
{
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, contentRange);
    QFETCH(int, offset);
    QFETCH(int, length);

    QTemporaryDir dir;
    const QString filePath = dir.filePath(QStringLiteral("content.bin"));
    QFile file(filePath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kContent);
    file.close();

    TestHttpServer server;
    QVERIFY(server.isListening());
    server.setContent(QStringLiteral("/memory"), kContent);
    server.setFile(QStringLiteral("/disk"), filePath);

    for (const QString &path : {QStringLiteral("/memory"), QStringLiteral("/disk")}) {
        RawConnection connection(server.port());
        QList<QByteArray> headers;
        if (!range.isEmpty())
            headers << "Range: " + range;
        connection.send("GET", path, headers);
        const RawResponse response = connection.read();
        QVERIFY2(response.complete, qPrintable(path));
        QCOMPARE(response.status, status);
        QCOMPARE(response.header("Content-Range"), contentRange);
        QCOMPARE(response.header("Accept-Ranges"), QByteArray("bytes"));
        QCOMPARE(response.header("Content-Length").toInt(), length);
        QCOMPARE(response.body, kContent.mid(offset, length));

        connection.send("HEAD", path, headers);
        const RawResponse head = connection.read(true);
        QCOMPARE(head.status, status);
        QCOMPARE(head.header("Content-Length").toInt(), length);
    }
}

void TestTestHttpServer::keepsConnectionsAlive()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/a"), "first");
    server.setJson(QStringLiteral("/b"), "{\"x\":1}");

    RawConnection connection(server.port());
    connection.send("GET", QStringLiteral("/a"));
    QCOMPARE(connection.read().body, QByteArray("first"));
    connection.send("GET", QStringLiteral("/b?q=1"));
    const RawResponse json = connection.read();
    QCOMPARE(json.body, QByteArray("{\"x\":1}"));
    QCOMPARE(json.header("Content-Type"), QByteArray("application/json"));

    // Pipelined: both answers in order on the same connection.
    connection.send("GET", QStringLiteral("/b"));
    // Sent before the first answer is read; the two bodies differ, so a swap would show.
    connection.send("GET", QStringLiteral("/a"));
    QCOMPARE(connection.read().body, QByteArray("{\"x\":1}"));
    QCOMPARE(connection.read().body, QByteArray("first"));

    connection.send("GET", QStringLiteral("/missing"));
    QCOMPARE(connection.read().status, 404);

    QCOMPARE(server.totalConnections(), 1);
    QCOMPARE(server.openConnections(), 1);
    const auto requests = server.requests();
    // Five so far: /a, /b with a query, the pipelined pair, and the missing path, which is
    // recorded too. The path is kept apart from the query.
    QCOMPARE(requests.size(), 5);
    QCOMPARE(requests.at(1).path, QStringLiteral("/b"));
    QCOMPARE(requests.at(1).query, QStringLiteral("q=1"));
    QCOMPARE(requests.at(1).header("host"), QByteArray("127.0.0.1"));
    QCOMPARE(server.requests(QStringLiteral("/a")).size(), 2);

    connection.send("GET", QStringLiteral("/a"), {"Connection: close"});
    QCOMPARE(connection.read().body, QByteArray("first"));
    QVERIFY(connection.waitClosed());
    // The client may see the close before the server has updated its count, so the check is
    // repeated for a while.
    QTRY_COMPARE(server.openConnections(), 0);
}

void TestTestHttpServer::servesParallelRangedRequestsFromDisk()
{
    QTemporaryDir dir;
    const QString filePath = dir.filePath(QStringLiteral("big.bin"));
    const qint64 size = 8 * 1024 * 1024 + 3;
    const QByteArray md5 = TestFiles::writeRandomFile(filePath, size, 2);
    TestHttpServer server;
    server.setFile(QStringLiteral("/big.bin"), filePath);

    QNetworkAccessManager manager;
    const int parts = 6;
    // Rounded up so that six parts cover the file: 8388611 / 6 + 1 = 1398102, and six of these are
    // 8388612. The last part is cut to end at 8388610, the last byte.
    const qint64 partSize = size / parts + 1;
    QList<QNetworkReply *> replies;
    for (int i = 0; i < parts; ++i) {
        QNetworkRequest request(QUrl(server.url(QStringLiteral("/big.bin"))));
        const qint64 first = i * partSize;
        const qint64 last = qMin(size, first + partSize) - 1;
        request.setRawHeader("Range", "bytes=" + QByteArray::number(first) + '-' + QByteArray::number(last));
        replies << manager.get(request);
    }
    // The replies advance only while the event loop runs, which this wait does.
    QTRY_VERIFY_WITH_TIMEOUT(std::all_of(replies.begin(), replies.end(),
                                         [](QNetworkReply *reply) { return reply->isFinished(); }),
                             30000);
    QCryptographicHash whole(QCryptographicHash::Md5);
    // The list is in the order of the ranges, not of completion, so the hash takes the bytes in
    // file order.
    for (QNetworkReply *reply : replies) {
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 206);
        whole.addData(reply->readAll());
        reply->deleteLater();
    }
    QCOMPARE(whole.result().toHex(), md5);
    QVERIFY(server.totalConnections() > 1);
}

void TestTestHttpServer::faultsShapeTheAnswer_data()
{
    QTest::addColumn<TestHttpFault>("fault");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<bool>("offerGzip");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("headerName");  // expected to contain headerValue
    QTest::addColumn<QByteArray>("headerValue");
    QTest::addColumn<QByteArray>("absentHeader");
    // In this and the next two columns, -1 leaves the value unchecked; an empty header name does
    // the same for the header columns.
    QTest::addColumn<int>("contentLength");
    QTest::addColumn<int>("received");
    QTest::addColumn<int>("contentOffset"); // the body is content from here; -1: not content
    QTest::addColumn<bool>("closes");

    const QByteArray range("bytes=10-19");
    QTest::newRow("ignoring the range answers 200 with everything")
        << TestHttpFault::ignoreRange() << range << false << 200 << QByteArray("Accept-Ranges")
        << QByteArray("bytes") << QByteArray("Content-Range") << 1000 << 1000 << 0 << false;
    QTest::newRow("without range support the answer is 200 without Accept-Ranges")
        << TestHttpFault::noRanges() << range << false << 200 << QByteArray() << QByteArray()
        << QByteArray("Accept-Ranges") << 1000 << 1000 << 0 << false;
    // The header moves by 5 at both ends, from 10-19 to 15-24, while the bytes still start at 10.
    QTest::newRow("a shifted Content-Range start names other bytes than sent")
        << TestHttpFault::wrongContentRange(5) << range << false << 206 << QByteArray("Content-Range")
        << QByteArray("bytes 15-24/1000") << QByteArray() << 10 << 10 << 10 << false;
    QTest::newRow("a wrong Content-Range total")
        << TestHttpFault::wrongContentRange(0, 1) << range << false << 206 << QByteArray("Content-Range")
        << QByteArray("bytes 10-19/1001") << QByteArray() << 10 << 10 << 10 << false;
    for (const int code : {403, 404, 500, 503}) {
        QTest::newRow(qPrintable(QStringLiteral("status %1 comes with an HTML page").arg(code)))
            << TestHttpFault::statusCode(code) << QByteArray() << false << code << QByteArray("Content-Type")
            << QByteArray("text/html") << QByteArray("Accept-Ranges") << -1 << -1 << -1 << false;
    }
    // The port is known only once the server runs, so the row gives the part of Location before
    // it.
    QTest::newRow("a 301 redirect points at the target path on this server")
        << TestHttpFault::redirect(QStringLiteral("/other"), 301) << QByteArray() << false << 301
        << QByteArray("Location") << QByteArray("http://127.0.0.1:") << QByteArray() << -1 << -1 << -1 << false;
    QTest::newRow("a 302 redirect keeps an absolute target")
        << TestHttpFault::redirect(QStringLiteral("https://127.0.0.1:1/x")) << QByteArray() << false << 302
        << QByteArray("Location") << QByteArray("https://127.0.0.1:1/x") << QByteArray() << -1 << -1 << -1 << false;
    QTest::newRow("gzip is used when the client offers it")
        << TestHttpFault::gzip() << QByteArray() << true << 200 << QByteArray("Content-Encoding")
        << QByteArray("gzip") << QByteArray() << -1 << -1 << -1 << false;
    QTest::newRow("gzip is not used when the client does not offer it")
        << TestHttpFault::gzip() << QByteArray() << false << 200 << QByteArray() << QByteArray()
        << QByteArray("Content-Encoding") << 1000 << 1000 << 0 << false;
    // 1000 bytes are declared and 1000 - 100 = 900 sent; the client can tell the loss only by the
    // close.
    QTest::newRow("a short body declares more than it sends and closes")
        << TestHttpFault::shortBody(100) << QByteArray() << false << 200 << QByteArray("Connection")
        << QByteArray("close") << QByteArray() << 1000 << 900 << 0 << true;
    QTest::newRow("closing after some body bytes cuts the body")
        << TestHttpFault::closeAfterBodyBytes(300) << QByteArray() << false << 200 << QByteArray()
        << QByteArray() << QByteArray() << 1000 << 300 << 0 << true;
    QTest::newRow("closing after some body bytes cuts a range too")
        << TestHttpFault::closeAfterBodyBytes(4) << range << false << 206 << QByteArray("Content-Range")
        << QByteArray("bytes 10-19/1000") << QByteArray() << 10 << 4 << 10 << true;
    // With no length declared, the close looks like a proper end after 300 of 1000 bytes, so the
    // loss cannot be told from the answer itself.
    QTest::newRow("a cut without a Content-Length leaves only the close to end the body")
        << TestHttpFault::cutWithoutLength(300) << QByteArray() << false << 200 << QByteArray("Connection")
        << QByteArray("close") << QByteArray("Content-Length") << -1 << 300 << 0 << true;
}

void TestTestHttpServer::faultsShapeTheAnswer()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(QByteArray, range);
    QFETCH(bool, offerGzip);
    QFETCH(int, status);
    QFETCH(QByteArray, headerName);
    QFETCH(QByteArray, headerValue);
    QFETCH(QByteArray, absentHeader);
    QFETCH(int, contentLength);
    QFETCH(int, received);
    QFETCH(int, contentOffset);
    QFETCH(bool, closes);

    TestHttpServer server;
    server.setContent(QStringLiteral("/f"), kContent);
    server.setFault(QStringLiteral("/f"), fault);
    RawConnection connection(server.port());
    QList<QByteArray> headers;
    if (!range.isEmpty())
        headers << "Range: " + range;
    if (offerGzip)
        headers << "Accept-Encoding: gzip, deflate";
    connection.send("GET", QStringLiteral("/f"), headers);
    const RawResponse response = connection.read();

    QCOMPARE(response.status, status);
    if (!headerName.isEmpty())
        QVERIFY2(response.header(headerName).contains(headerValue), response.header(headerName).constData());
    if (!absentHeader.isEmpty())
        QVERIFY(!response.hasHeader(absentHeader));
    if (contentLength >= 0)
        QCOMPARE(response.header("Content-Length").toInt(), contentLength);
    // A row that expects a given number of bytes checks just that, as a cut body with a declared
    // length cannot be complete. Rows without a number ask for a complete answer instead.
    if (received >= 0)
        QCOMPARE(response.body.size(), received);
    else
        QVERIFY(response.complete);
    // Compares as many bytes as came, so a cut body still has to be the right stretch: after a cut
    // at 4 in the range from 10, bytes 10 to 13.
    if (contentOffset >= 0)
        QCOMPARE(response.body, kContent.mid(contentOffset, response.body.size()));
    if (status >= 400)
        QVERIFY(response.body.contains("<html>"));
    if (response.header("Content-Encoding") == "gzip")
        QVERIFY(response.body.startsWith("\x1f\x8b"));

    if (closes) {
        QVERIFY(connection.waitClosed());
    } else {
        // With the fault gone, the next answer must be the whole content. Stray bytes of the
        // faulty answer would be parsed as its headers and show up here.
        server.clearFaults(QStringLiteral("/f"));
        connection.send("GET", QStringLiteral("/f"));
        QCOMPARE(connection.read().body, kContent);
    }
}

void TestTestHttpServer::failsFirstRequestsThenServes()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/f"), "ok");
    server.setFault(QStringLiteral("/f"), TestHttpFault::failFirst(2, 503));
    RawConnection connection(server.port());
    QList<int> statuses;
    // All four requests use one connection, so the failures must not close it.
    for (int i = 0; i < 4; ++i) {
        connection.send("GET", QStringLiteral("/f"));
        statuses << connection.read().status;
    }
    QCOMPARE(statuses, (QList<int>{503, 503, 200, 200}));
}

void TestTestHttpServer::faultsCanBeLimitedAndCleared()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/f"), kContent);
    // Two faults stand together. On the first request both apply and the status decides; on the
    // second the limited one is used up, and noRanges alone turns a range request into 200.
    server.setFault(QStringLiteral("/f"), TestHttpFault::statusCode(500).forFirst(1));
    server.addFault(QStringLiteral("/f"), TestHttpFault::noRanges());
    RawConnection connection(server.port());
    connection.send("GET", QStringLiteral("/f"), {"Range: bytes=0-9"});
    QCOMPARE(connection.read().status, 500);
    connection.send("GET", QStringLiteral("/f"), {"Range: bytes=0-9"});
    QCOMPARE(connection.read().status, 200); // still without ranges
    server.clearAllFaults();
    connection.send("GET", QStringLiteral("/f"), {"Range: bytes=0-9"});
    QCOMPARE(connection.read().status, 206);
}

void TestTestHttpServer::stallsHoldTheAnswer_data()
{
    QTest::addColumn<TestHttpFault>("fault");
    // headersFirst and earlyBody tell what must arrive within the first 300 ms; endsLater tells
    // whether the rest comes at all.
    QTest::addColumn<bool>("headersFirst");
    QTest::addColumn<int>("earlyBody"); // body bytes sent before the stall
    QTest::addColumn<bool>("endsLater");
    // 1500 ms is well beyond the 300 ms that the test listens first. Without a duration, as in the
    // rows further down, the stall has no end.
    QTest::newRow("a stall before the headers delays the whole answer")
        << TestHttpFault::stallBeforeHeaders(1500) << false << 0 << true;
    QTest::newRow("a stall after the headers delays the body")
        << TestHttpFault::stallAfterHeaders(1500) << true << 0 << true;
    QTest::newRow("a stall within the body delays its rest")
        << TestHttpFault::stallAfterBodyBytes(100, 1500) << true << 100 << true;
    QTest::newRow("a stall for ever before the headers sends nothing")
        << TestHttpFault::stallBeforeHeaders() << false << 0 << false;
    QTest::newRow("a stall for ever after the headers sends only them")
        << TestHttpFault::stallAfterHeaders() << true << 0 << false;
    QTest::newRow("a stall for ever within the body sends only its first bytes")
        << TestHttpFault::stallAfterBodyBytes(100) << true << 100 << false;
    QTest::newRow("never answering sends nothing") << TestHttpFault::neverAnswer() << false << 0 << false;
}

void TestTestHttpServer::stallsHoldTheAnswer()
{
    QFETCH(TestHttpFault, fault);
    QFETCH(bool, headersFirst);
    QFETCH(int, earlyBody);
    QFETCH(bool, endsLater);
    TestHttpServer server;
    server.setContent(QStringLiteral("/f"), kContent);
    server.setFault(QStringLiteral("/f"), fault);
    RawConnection connection(server.port());
    connection.send("GET", QStringLiteral("/f"));
    const QByteArray early = connection.readFor(300);
    QByteArray body;
    if (headersFirst) {
        QVERIFY(early.startsWith("HTTP/1.1 200"));
        const int headerEnd = early.indexOf("\r\n\r\n");
        QVERIFY(headerEnd > 0);
        body = early.mid(headerEnd + 4);
        QCOMPARE(body, kContent.left(earlyBody));
    } else {
        QVERIFY(early.isEmpty());
    }
    // The request is recorded when it arrives, even though its answer is held back.
    QCOMPARE(server.requests(QStringLiteral("/f")).size(), 1);
    if (endsLater) {
        if (headersFirst) {
            while (body.size() < kContent.size()) {
                const QByteArray more = connection.readFor(200);
                body += more;
                // Stops the loop if the connection closes with nothing more to come; otherwise a
                // lost remainder would keep it running for ever.
                QVERIFY(connection.isConnected() || !more.isEmpty());
            }
            QCOMPARE(body, kContent);
        } else {
            QCOMPARE(connection.read().body, kContent);
        }
    } else {
        QCOMPARE(connection.readFor(200), QByteArray());
        QVERIFY(connection.isConnected());
        QCOMPARE(server.openConnections(), 1);
    }
    // Leaving the scope destroys the server with the connection still held.
}

void TestTestHttpServer::dripsTheBodySlowly()
{
    TestHttpServer server;
    const QByteArray content = TestFiles::randomBytes(2000, 4);
    server.setContent(QStringLiteral("/f"), content);
    server.setFault(QStringLiteral("/f"), TestHttpFault::drip(1000));
    RawConnection connection(server.port());
    connection.send("GET", QStringLiteral("/f"));
    const QByteArray early = connection.readFor(300);
    QVERIFY(early.startsWith("HTTP/1.1 200"));
    // early holds the headers as well, so fewer than 1000 bytes means that less than half of the
    // 2000-byte body has come.
    QVERIFY2(early.size() < 1000, QByteArray::number(early.size()).constData());
    QByteArray all = early;
    // At most 100 turns of 100 ms, about ten seconds. Testing the end of the stream avoids parsing
    // the headers.
    for (int i = 0; i < 100 && !all.endsWith(content); ++i)
        all += connection.readFor(100);
    QVERIFY(all.endsWith(content));
}

void TestTestHttpServer::gzipBodyDecodesToTheContent()
{
    TestHttpServer server;
    // 23 bytes repeated 200 times make 4600. Such text packs well, which the last check needs: the
    // declared length must be below that.
    const QByteArray content = QByteArray("{\"packageVersion\":\"12\"}").repeated(200);
    server.setContent(QStringLiteral("/v.json"), content, "application/json");
    server.setFault(QStringLiteral("/v.json"), TestHttpFault::gzip());
    QNetworkAccessManager manager; // offers gzip and decodes it
    QScopedPointer<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(server.url(QStringLiteral("/v.json"))))));
    QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 10000);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), content);
    QVERIFY(reply->header(QNetworkRequest::ContentLengthHeader).toInt() < content.size());
}

void TestTestHttpServer::recordsRequestsAndConnections()
{
    TestHttpServer server;
    server.setContent(QStringLiteral("/a b"), "x");
    const QDateTime before = QDateTime::currentDateTimeUtc();
    RawConnection first(server.port());
    RawConnection second(server.port());
    // The content is registered as "/a b" and asked for as "/a%20b": paths are matched decoded,
    // while query and target are recorded as sent.
    first.send("GET", QStringLiteral("/a%20b?k=v%2B"), {"X-One: 1"});
    QCOMPARE(first.read().status, 200);
    second.send("HEAD", QStringLiteral("/a%20b"));
    QCOMPARE(second.read(true).status, 200);
    // The length of 0 tells the server that no body follows. The refusal with 405 leaves the
    // connection open and the request recorded.
    second.send("POST", QStringLiteral("/a%20b"), {"Content-Length: 0"});
    QCOMPARE(second.read().status, 405);

    const auto requests = server.requests(QStringLiteral("/a b"));
    QCOMPARE(requests.size(), 3);
    QCOMPARE(requests.at(0).method, QByteArray("GET"));
    QCOMPARE(requests.at(0).query, QStringLiteral("k=v%2B"));
    QCOMPARE(requests.at(0).target, QByteArray("/a%20b?k=v%2B"));
    QCOMPARE(requests.at(0).header("x-one"), QByteArray("1"));
    QVERIFY(requests.at(0).header("X-Two").isNull());
    QCOMPARE(requests.at(1).method, QByteArray("HEAD"));
    QVERIFY(requests.at(0).connection != requests.at(1).connection);
    QCOMPARE(requests.at(1).connection, requests.at(2).connection);
    QVERIFY(requests.at(0).time >= before.addMSecs(-1));
    QVERIFY(requests.at(0).time <= QDateTime::currentDateTimeUtc());
    QVERIFY(server.requests(QStringLiteral("/other")).isEmpty());

    QCOMPARE(server.totalConnections(), 2);
    QCOMPARE(server.openConnections(), 2);
    server.closeAllConnections();
    // No repeated check here: closeAllConnections must have finished its work when it returns.
    QCOMPARE(server.openConnections(), 0);
    QVERIFY(first.waitClosed());
    server.clearRequests();
    QVERIFY(server.requests().isEmpty());
}

void TestTestHttpServer::writesRepeatableRandomFiles()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.bin"));
    const qint64 size = 3 * 1024 * 1024 + 5; // over a chunk boundary
    const QByteArray md5 = TestFiles::writeRandomFile(path, size, 11);
    QCOMPARE(md5.size(), 32);
    QCOMPARE(TestFiles::md5OfFile(path), md5);
    QCOMPARE(QFileInfo(path).size(), size);
    // Written in chunks or made in one piece, the same seed and size must give the same bytes.
    QCOMPARE(QCryptographicHash::hash(TestFiles::randomBytes(size, 11), QCryptographicHash::Md5).toHex(), md5);
    QVERIFY(TestFiles::writeRandomFile(dir.filePath(QStringLiteral("s.bin")), size, 12) != md5);
    QVERIFY(TestFiles::md5OfFile(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

QTEST_MAIN(TestTestHttpServer)
#include "tst_testhttpserver.moc"
