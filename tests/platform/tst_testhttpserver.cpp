#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

namespace {

struct RawResponse
{
    int status = 0;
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
        m_socket.waitForConnected(5000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    void send(const QByteArray &method, const QString &path, const QList<QByteArray> &headers = {})
    {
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
        while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
            if (!waitForData(timer, timeoutMs))
                return response;
        }
        const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
        response.status = lines.value(0).split(' ').value(1).toInt();
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            response.headers.append({lines.at(i).left(colon).trimmed(), lines.at(i).mid(colon + 1).trimmed()});
        }
        m_buffer.remove(0, headerEnd + 4);
        const qint64 length = headOnly ? 0 : response.header("Content-Length").toLongLong();
        while (m_buffer.size() < length) {
            if (!waitForData(timer, timeoutMs))
                break;
        }
        response.body = m_buffer.left(int(length));
        m_buffer.remove(0, response.body.size());
        response.complete = response.body.size() == length;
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
        while (timer.elapsed() < milliseconds && m_socket.state() == QAbstractSocket::ConnectedState)
            waitForData(timer, milliseconds);
        QByteArray data = m_buffer;
        m_buffer.clear();
        return data;
    }

private:
    bool waitForData(const QElapsedTimer &timer, int timeoutMs)
    {
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(qMin<qint64>(left, 100)))) {
            return m_socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < timeoutMs;
        }
        m_buffer.append(m_socket.readAll());
        return true;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

const QByteArray kContent = TestFiles::randomBytes(1000, 7);

} // namespace

class TestTestHttpServer : public QObject
{
    Q_OBJECT

private slots:
    void answersByteRanges_data();
    void answersByteRanges();
    void keepsConnectionsAlive();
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
    QTest::newRow("a suffix range gives the last bytes") << QByteArray("bytes=-4") << 206
                                                         << QByteArray("bytes 996-999/1000") << 996 << 4;
    QTest::newRow("a start past the end is not satisfiable") << QByteArray("bytes=1000-") << 416
                                                             << QByteArray("bytes */1000") << 0 << 0;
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
    connection.send("GET", QStringLiteral("/a"));
    QCOMPARE(connection.read().body, QByteArray("{\"x\":1}"));
    QCOMPARE(connection.read().body, QByteArray("first"));

    connection.send("GET", QStringLiteral("/missing"));
    QCOMPARE(connection.read().status, 404);

    QCOMPARE(server.totalConnections(), 1);
    QCOMPARE(server.openConnections(), 1);
    const auto requests = server.requests();
    QCOMPARE(requests.size(), 5);
    QCOMPARE(requests.at(1).path, QStringLiteral("/b"));
    QCOMPARE(requests.at(1).query, QStringLiteral("q=1"));
    QCOMPARE(requests.at(1).header("host"), QByteArray("127.0.0.1"));
    QCOMPARE(server.requests(QStringLiteral("/a")).size(), 2);

    connection.send("GET", QStringLiteral("/a"), {"Connection: close"});
    QCOMPARE(connection.read().body, QByteArray("first"));
    QVERIFY(connection.waitClosed());
    QTRY_COMPARE(server.openConnections(), 0);
}

QTEST_MAIN(TestTestHttpServer)
#include "tst_testhttpserver.moc"
