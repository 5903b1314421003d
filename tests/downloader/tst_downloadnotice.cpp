/*
 * Checks the notices that DownloadNotice builds when a download is given up, in three data-driven
 * tests. The first compares the whole text for pairs of network error and HTTP status. The second
 * uses each notice as a lookup key into the translation catalogues, which are parsed straight from
 * the source tree. The third checks that a detail handed in shows up in the finished text.
 */
#include "DownloadNotice.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <QtTest>

using namespace Zarvek;

// What the player is told for each give-up (the source texts: no catalogue is
// loaded here).
class TestDownloadNotice : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs each slot with its _data slot by name and runs it once per row, so the two
    // must be renamed together.
    void requestFailed_data();
    void requestFailed();
    void everyNoticeIsTranslated_data();
    void everyNoticeIsTranslated();
    void detailsAreTold_data();
    void detailsAreTold();
};

void TestDownloadNotice::requestFailed_data()
{
    // The enum travels as an int and is cast back in requestFailed. Status 0 marks the rows where
    // no HTTP status came with the error.
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("notice");
    // Four rows share this text, with status 503, 502 or 0, and it has no place for the detail.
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
    // Every row passes the same detail and the match is exact, so a row whose text lacks "the
    // detail" also proves that the notice leaves it out.
    QCOMPARE(DownloadNotice::requestFailed(QNetworkReply::NetworkError(error), status, QStringLiteral("the detail")),
             notice);
}

namespace {

// Each catalogue's translations of the context "QObject", by source text.
QHash<QString, QHash<QString, QString>> catalogues()
{
    // A catalogue gets its entry with its first "QObject" translation, so one that cannot be
    // opened or has none is absent from the result.
    QHash<QString, QHash<QString, QString>> result;
    const QDir folder(QStringLiteral(ZARVEK_SOURCE_DIR "/lang/translation"));
    for (const QString &name : folder.entryList({QStringLiteral("*.ts")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        QString context;
        QString source;
        while (!xml.atEnd()) {
            // False here means an end tag was met, not the end of the file, so the loop goes on to
            // climb out of nested elements. A parse error makes atEnd() true and ends the loop
            // with what was read so far.
            if (!xml.readNextStartElement())
                continue;
            // This relies on document order: a context's name comes before its messages, and each
            // source before its translation.
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.name() == QLatin1String("translation") && context == QLatin1String("QObject"))
                result[name].insert(source, xml.readElementText());
        }
    }
    return result;
}

} // namespace

void TestDownloadNotice::everyNoticeIsTranslated_data()
{
    QTest::addColumn<QString>("notice"); // as its source text: a detail stands as "%1"
    // With the placeholder itself as the detail, the finished notice equals its source text and
    // can serve as the catalogue key.
    const QString detail = QStringLiteral("%1");
    QTest::newRow("a request failed") << DownloadNotice::requestFailed(QNetworkReply::ServiceUnavailableError, 503, detail);
    QTest::newRow("the resource is missing") << DownloadNotice::requestFailed(QNetworkReply::ContentNotFoundError, 404, detail);
    QTest::newRow("access denied") << DownloadNotice::requestFailed(QNetworkReply::ContentAccessDenied, 403, detail);
    QTest::newRow("the server closed the connection")
        << DownloadNotice::requestFailed(QNetworkReply::RemoteHostClosedError, 0, detail);
    QTest::newRow("what went wrong on the way") << DownloadNotice::networkProblem(detail);
    QTest::newRow("content encoded against the request") << DownloadNotice::encodedContent();
    QTest::newRow("a server too slow") << DownloadNotice::tooSlow();
    QTest::newRow("a file of another size than the package list") << DownloadNotice::sizeMismatch();
    QTest::newRow("a digest that never matches") << DownloadNotice::digestFailed();
    QTest::newRow("a file that cannot be written") << DownloadNotice::writeFailed(detail);
}

// The player reads every notice in the launcher's language: each is a
// Chinese source text that every catalogue translates, keeping its detail.
void TestDownloadNotice::everyNoticeIsTranslated()
{
    QFETCH(QString, notice);
    const auto all = catalogues();
    // Without a minimum, a wrong folder would give an empty hash and the loop below would pass
    // having checked nothing.
    QVERIFY(all.size() >= 3);
    for (auto catalogue = all.constBegin(); catalogue != all.constEnd(); ++catalogue) {
        // A missing key gives an empty string, so an absent translation and a blank one fail
        // alike.
        const QString translation = catalogue->value(notice);
        QVERIFY2(!translation.isEmpty(), qPrintable(catalogue.key() + QStringLiteral(" lacks ") + notice));
        // Holds in both directions: a lost placeholder would swallow the detail, and an added one
        // would never be filled.
        QCOMPARE(translation.contains(QLatin1String("%1")), notice.contains(QLatin1String("%1")));
    }
}

void TestDownloadNotice::detailsAreTold_data()
{
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QString>("detail");
    QTest::newRow("what went wrong on the way") << DownloadNotice::networkProblem(QStringLiteral("not HTTP"))
                                                << "not HTTP";
    QTest::newRow("why the file cannot be written") << DownloadNotice::writeFailed(QStringLiteral("File too large"))
                                                    << "File too large";
    QTest::newRow("a failure that does not pass, in the log's words")
        << DownloadNotice::requestFailed(QNetworkReply::ContentOperationNotPermittedError, 405, QStringLiteral("HTTP 405"))
        << "HTTP 405";
}

// A notice that carries a detail tells it, once.
void TestDownloadNotice::detailsAreTold()
{
    QFETCH(QString, notice);
    QFETCH(QString, detail);
    // Exactly one catches both a dropped detail (0) and a repeated one (2); the next check catches
    // a placeholder left unfilled.
    QCOMPARE(notice.count(detail), 1);
    QVERIFY(!notice.contains(QLatin1String("%1")));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestDownloadNotice)
#include "tst_downloadnotice.moc"
