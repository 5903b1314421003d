#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QtTest>

using Net::HttpClient;

namespace {

// Records what a request's handlers received.
struct Outcome
{
    int successes = 0;
    int failures = 0;
    int saves = 0;
    QByteArray body;
    QString error;
    QString savedPath;
    QList<QPair<qint64, qint64>> progress;

    int ended() const { return successes + failures + saves; }

    Net::HttpRequest &watch(Net::HttpRequest &request)
    {
        return request
            .onSuccess([this](const QByteArray &b) { ++successes; body = b; })
            .onFailed([this](const QString &e) { ++failures; error = e; })
            .onDownloadSaved([this](const QString &p) { ++saves; savedPath = p; })
            .onDownloadProgress([this](qint64 r, qint64 t) { progress.append({r, t}); });
    }
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    void refusesAddressesOtherThanHttp_data();
    void refusesAddressesOtherThanHttp();
    void connectionRefusedFailsOnce();
};

void TestHttpClient::refusesAddressesOtherThanHttp_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("block");
    QTest::newRow("a file address is refused") << QStringLiteral("file:///etc/passwd") << false;
    QTest::newRow("an ftp address is refused") << QStringLiteral("ftp://127.0.0.1/x") << false;
    QTest::newRow("an address without scheme is refused") << QStringLiteral("127.0.0.1/x") << false;
    QTest::newRow("an ftp address is refused while blocking") << QStringLiteral("ftp://127.0.0.1/x") << true;
}

void TestHttpClient::refusesAddressesOtherThanHttp()
{
    QFETCH(QString, url);
    QFETCH(bool, block);
    HttpClient client;
    Outcome outcome;
    auto request = client.get(url).block(block);
    outcome.watch(request).exec();
    if (!block) {
        QCOMPARE(outcome.ended(), 0); // the failure arrives through the event loop
        QTRY_COMPARE(outcome.ended(), 1);
    }
    QCOMPARE(outcome.failures, 1);
    QVERIFY2(outcome.error.contains(QLatin1String("only http and https")), qPrintable(outcome.error));
    QCoreApplication::processEvents();
    QCOMPARE(outcome.ended(), 1);
}

void TestHttpClient::connectionRefusedFailsOnce()
{
    HttpClient client;
    Outcome outcome;
    auto request = client.get(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort())).block();
    outcome.watch(request).exec();
    QCOMPARE(outcome.failures, 1);
    QCOMPARE(outcome.ended(), 1);
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(client.pendingCount(), 0);
}

QTEST_MAIN(TestHttpClient)
#include "tst_httpclient.moc"
