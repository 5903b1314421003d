/*
 * Fetches and posts small documents against a local test server and compares what comes back, what
 * the server received and how many lines the error log gained. The log is isolated once before the
 * tests, and each row counts from the length it finds.
 */
#include "PlainRequest.h"

#include "DownloaderFixture.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QtTest>

using namespace Zarvek;
using namespace DownloaderFixture;

// A small document fetched beside the download: its body, or nothing and a
// line in the local error log.
class TestPlainRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { isolateLog(); }
    void get_data();
    void get();
    void postSendsTheBody();
};

void TestPlainRequest::get_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("logged");

    QTest::newRow("document") << "/doc.json" << QByteArray("{\"a\":1}") << false;
    QTest::newRow("404") << "/missing.json" << QByteArray() << true;
    QTest::newRow("never answers") << "/silent.json" << QByteArray() << true;
}

void TestPlainRequest::get()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(bool, logged);

    TestHttpServer server;
    server.setJson(QStringLiteral("/doc.json"), "{\"a\":1}");
    server.setJson(QStringLiteral("/silent.json"), "{}");
    // The path has content as well as the fault, so this row fails for want of an answer and not
    // as a 404.
    server.setFault(QStringLiteral("/silent.json"), TestHttpFault::neverAnswer());
    QNetworkAccessManager manager;
    // Lines from earlier rows stay in the log, so only the difference tells what this request
    // wrote.
    const int before = logLines().size();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(PlainRequest::get(&manager, QUrl(server.url(path)), 500), body);
    // The bound is far above the 500 given to the request, so a slow machine passes while a get
    // that never gives up fails.
    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(logLines().size(), before + (logged ? 1 : 0));
    if (logged)
        QVERIFY2(logLines().last().contains(QStringLiteral("Url Error : ")), qPrintable(logLines().last()));
}

void TestPlainRequest::postSendsTheBody()
{
    TestHttpServer server;
    server.setJson(QStringLiteral("/report"), "{}");
    QNetworkAccessManager manager;
    PlainRequest::post(&manager, QUrl(server.url(QStringLiteral("/report"))), "a=1");
    // The waiting macro runs the event loop, which lets the post go out, and makes sure there is a
    // request before first() is called.
    QTRY_COMPARE_WITH_TIMEOUT(server.requests(QStringLiteral("/report")).size(), 1, 10000);
    const auto request = server.requests(QStringLiteral("/report")).first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("Content-Length"), QByteArray("3"));
}

QTEST_GUILESS_MAIN(TestPlainRequest)
#include "tst_plainrequest.moc"
