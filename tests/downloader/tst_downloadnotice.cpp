#include "DownloadNotice.h"

#include <QtTest>

using namespace Zarvek;

// What the player is told for each give-up (the source texts: no catalogue is
// loaded here).
class TestDownloadNotice : public QObject
{
    Q_OBJECT

private slots:
    void requestFailed_data();
    void requestFailed();
    void otherGiveUps_data();
    void otherGiveUps();
};

void TestDownloadNotice::requestFailed_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notice");
    const QString retriesSpent = QStringLiteral("网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。");
    QTest::newRow("404: the resource is missing") << int(QNetworkReply::ContentNotFoundError) << 404
                                                  << "网络异常：资源无法找到，请联系官方客服";
    QTest::newRow("403: access denied") << int(QNetworkReply::ContentAccessDenied) << 403
                                        << "网络异常：连接访问被拒绝，已暂停下载，请检查网络情况";
    QTest::newRow("the server closed the connection") << int(QNetworkReply::RemoteHostClosedError) << 0
                                                      << "远程主机关闭连接，请稍后重试或检查网络连接。";
    QTest::newRow("503 after every attempt") << int(QNetworkReply::ServiceUnavailableError) << 503 << retriesSpent;
    QTest::newRow("502 after every attempt") << int(QNetworkReply::UnknownServerError) << 502 << retriesSpent;
    QTest::newRow("refused after every attempt") << int(QNetworkReply::ConnectionRefusedError) << 0 << retriesSpent;
    QTest::newRow("no answer after every attempt") << int(QNetworkReply::TimeoutError) << 0 << retriesSpent;
    QTest::newRow("405: what went wrong, in the log's words") << int(QNetworkReply::ContentOperationNotPermittedError)
                                                              << 405 << "网络异常：the detail，已暂停下载";
    QTest::newRow("a TLS handshake that failed: what went wrong") << int(QNetworkReply::SslHandshakeFailedError) << 0
                                                                  << "网络异常：the detail，已暂停下载";
}

void TestDownloadNotice::requestFailed()
{
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QString, notice);
    QCOMPARE(DownloadNotice::requestFailed(QNetworkReply::NetworkError(error), status, QStringLiteral("the detail")),
             notice);
}

void TestDownloadNotice::otherGiveUps_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("expected");
    QTest::newRow("an answer that is not HTTP") << DownloadNotice::networkProblem(QStringLiteral("not HTTP"))
                                                << "网络异常：not HTTP，已暂停下载";
    QTest::newRow("content encoded against the request") << DownloadNotice::encodedContent()
                                                         << "服务器发送了压缩的内容，无法写入文件，请联系官方客服";
    QTest::newRow("a server too slow") << DownloadNotice::tooSlow() << "服务器响应过慢，已暂停下载，请稍后重试。";
    QTest::newRow("a file of another size than the package list") << DownloadNotice::sizeMismatch()
                                                                  << "服务器上的文件与资源列表不符，请联系官方客服";
    QTest::newRow("a digest that never matches") << DownloadNotice::digestFailed()
                                                 << "文件校验失败，请稍后重试或联系官方客服";
    QTest::newRow("a file that cannot be written") << DownloadNotice::writeFailed(QStringLiteral("File too large"))
                                                   << "写入文件失败：File too large";
}

void TestDownloadNotice::otherGiveUps()
{
    QFETCH(QString, notice);
    QFETCH(QString, expected);
    QCOMPARE(notice, expected);
}

QTEST_GUILESS_MAIN(TestDownloadNotice)
#include "tst_downloadnotice.moc"
