/*
 * Runs the updater inside the test process against a local web server that answers the package's
 * address with a redirect. The data rows supply the redirect's target and the expected outcome;
 * the test body builds a package, publishes it with a matching version document and starts the
 * update with checkVersion(). It waits for the exit code and the restarted launcher's record
 * before it reads the request count and the log.
 */
#include "Upvane.h"
#include "UpdaterLog.h"

#include "AdoptedProcesses.h"
#include "TestHttpServer.h"
#include "UpdaterFixture.h"

#include <QtTest>

// The launcher package follows redirects as the documents do: to web
// addresses only, never from https down to http, at most ten in a row; one
// refused fails the download at once, without its retries.
class TestUpvaneRedirects : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void packageRedirects_data();
    void packageRedirects();
};

void TestUpvaneRedirects::initTestCase()
{
#ifdef Q_OS_LINUX
    QVERIFY(AdoptedProcesses::adopt());
#endif
}

void TestUpvaneRedirects::packageRedirects_data()
{
    QTest::addColumn<QString>("target");       // where the package's address redirects
    QTest::addColumn<QString>("restartedWith");
    QTest::addColumn<int>("asked");            // requests of the package's address
    QTest::addColumn<QString>("reason");       // in the log's failure line; empty: none

    const QString zip = QStringLiteral("/launcher/ZarvekLauncher_v12.zip");
    QTest::newRow("moved to a mirror: followed there") << "/mirror/ZarvekLauncher_v12.zip" << "12" << 1 << "";
    QTest::newRow("to a file address: refused at once")
        << "file:///etc/passwd" << "-1" << 1 << "a redirect to a non-web address was refused: file:///etc/passwd";
    // The target is the package's own address, so each redirect followed asks it again: 1 first
    // request and 10 followed redirects make 11.
    QTest::newRow("to itself for ever: the eleventh is refused") << zip << "-1" << 11 << "too many redirects (10)";
}

void TestUpvaneRedirects::packageRedirects()
{
    QFETCH(QString, target);
    QFETCH(QString, restartedWith);
    QFETCH(int, asked);
    QFETCH(QString, reason);

    LauncherFolder folder;
    TestHttpServer server;
    UserFolders::InThisProcess userFolders(folder.tempDir(), folder.runtimeDir());
    UpdaterLog::setFilePath(folder.root() + "/zarvekUpdater.log");
    const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);

    folder.installLauncher();
    folder.linkSevenZip();
    const QString zip = QStringLiteral("ZarvekLauncher_v12.zip");
    const QString built = folder.root() + "/" + zip;
    folder.makePackage(built, {{"ZarvekLauncher", folder.launcherScript("new launcher")}});
    const QString md5 = LauncherFolder::md5Of(built);
    // The mirror holds the same archive, so its bytes match the md5 and size given in the version
    // document below.
    server.setFile("/mirror/" + zip, built);
    server.setFile("/launcher/" + zip, built);
    server.setFault("/launcher/" + zip, TestHttpFault::redirect(target));
    server.setJson("/launcher/version/version.json",
                   "{\"packageVersion\":12,\"launcher_name\":\"" + zip.toUtf8() + "\",\"md5\":\"" + md5.toUtf8()
                       + "\",\"fileSize\":" + QByteArray::number(QFileInfo(built).size()) + "}");

    QList<int> exits;
    Upvane updater(folder.args("11", server.url("/launcher/")));
    // Records the exit code instead of ending the test process. A refused redirect is expected to
    // exit with 0 as well.
    updater.setExitFunction([&exits](int exitCode) { exits.append(exitCode); });
    QVERIFY(updater.checkVersion());
    QTRY_COMPARE_WITH_TIMEOUT(exits, QList<int>{0}, 30000);
    // value(2) yields an empty string while fewer than three entries are recorded, so polling
    // early is harmless.
    QTRY_COMPARE_WITH_TIMEOUT(folder.started().value(2), restartedWith, 15000);

    // A retry after a refusal would raise this count above the row's number.
    QCOMPARE(server.requests("/launcher/" + zip).size(), asked);
    const QStringList log = LauncherFolder::readLines(UpdaterLog::filePath(), true);
    if (!reason.isEmpty()) {
        const QStringList failures = log.filter(QStringLiteral("Download failed: "));
        QVERIFY2(!failures.isEmpty() && failures.first().contains(reason), qPrintable(log.join('\n')));
    }
    qInstallMessageHandler(previous);
    UpdaterLog::setFilePath(QString());
}

QTEST_MAIN(TestUpvaneRedirects)
#include "tst_upvane_redirects.moc"
