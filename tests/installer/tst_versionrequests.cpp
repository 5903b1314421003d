/*
 * Tests the two requests that learn the newest game version and the newest launcher version from
 * the server. The tests store a base address, decide what the server answers, run a request and
 * then compare the stored version and the error reports. An unusable answer or a failed transfer
 * leaves the old version in place and yields one report, whose step tells which request failed.
 * The outcome is read directly after each call, so a request has to be finished when it returns.
 */
#include "InstallerFixture.h"

using namespace Zarvek;
using InstallerTest::Fixture;

class VersionRequestsTest : public QObject
{
    Q_OBJECT

    Fixture f;

private slots:
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void gameVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored");  // "newGameVersion" afterwards (it was "3")
        QTest::addColumn<int>("reportStep");  // 0: no error report
        QTest::addColumn<int>("reportCode");

        // Wraps the given packages into a manifest; an empty argument gives a well-formed list
        // without entries, which is a different case from text that is not JSON.
        auto packages = [](const QByteArray &versions) {
            return "{\"full_package_list\": [" + versions + "]}";
        };
        // The highest version wins wherever it stands in the list, and a duplicate of it does no
        // harm.
        QTest::newRow("largest of 5, 9, 9")
            << packages("{\"game_version\": 5}, {\"game_version\": 9}, {\"game_version\": 9}") << 200 << "9" << 0 << 0;
        // A package without a version counts as 0, and that 0 replaces the stored "3": the new
        // value is stored even when it is lower than the old one.
        QTest::newRow("versions missing read as 0") << packages("{}, {\"x\": 1}") << 200 << "0" << 0 << 0;
        // A fraction is cut, not rounded: 12.9 becomes 12. The launcher request below is stricter
        // and refuses 1.5.
        QTest::newRow("fraction truncated") << packages("{\"game_version\": 12.9}") << 200 << "12" << 0 << 0;
        QTest::newRow("empty list") << packages("") << 200 << "3" << 120 << 27;
        QTest::newRow("not JSON") << QByteArray("oops") << 200 << "3" << 120 << 27;
        QTest::newRow("negative version") << packages("{\"game_version\": -4}") << 200 << "3" << 120 << 27;
        // 1e19 lies above the signed 64-bit limit of about 9.22e18, so it has no valid conversion
        // and is refused, not clamped.
        QTest::newRow("version beyond 64 bits") << packages("{\"game_version\": 1e19}") << 200 << "3" << 120 << 27;
        // The body is valid JSON, but the HTTP status decides first. Transfer failures are
        // reported as step 93 with code 50, unusable content as step 120 with code 27.
        QTest::newRow("server error") << QByteArray("{}") << 500 << "3" << 93 << 50;
    }

    void gameVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, stored);
        QFETCH(int, reportStep);
        QFETCH(int, reportCode);

        // The base has no final slash, yet the request must arrive at /cdn/Package.json, so the
        // slash is added when the address is built.
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn")));
        f.store->SetValue(kNewGameVersion, QStringLiteral("3"));
        // A marker: this request reads the same document as the full manifest parsing but may
        // change the version alone. The checks below also make sure that no download task comes of
        // it.
        f.store->SetValue(kGameExeMd5, QStringLiteral("keep"));
        f.server->setJson(QStringLiteral("/cdn/Package.json"), body, status);

        f.installer->RequestGameVersion();
        QCOMPARE(f.value(kNewGameVersion), stored);
        QCOMPARE(f.value(kGameExeMd5), QStringLiteral("keep"));
        QVERIFY(f.installer->downloadTasks().isEmpty());
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), reportStep ? 1 : 0);
        if (reportStep) {
            QCOMPARE(reports[0].step, reportStep);
            QCOMPARE(reports[0].code, reportCode);
        }
        const auto requests = f.server->requests(QStringLiteral("/cdn/Package.json"));
        QCOMPARE(requests.size(), 1);
        // The data parameter is empty here, while the launcher request fills it. Only the
        // beginning is compared because the value after time= is not known to the test.
        QVERIFY2(requests[0].query.startsWith(QStringLiteral("data=&time=")), qPrintable(requests[0].query));
    }

    void launcherVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stored"); // "newLauncherVersion" afterwards (it was "100")
        QTest::addColumn<int>("reportCode"); // 0: no error report, else step 82 with this code

        // The version may come as a string or as a number; both end up as the text "105".
        QTest::newRow("string 105") << QByteArray("{\"packageVersion\": \"105\"}") << 200 << "105" << 0;
        QTest::newRow("number 105") << QByteArray("{\"packageVersion\": 105}") << 200 << "105" << 0;
        QTest::newRow("empty object") << QByteArray("{}") << 200 << "100" << 27;
        QTest::newRow("empty string") << QByteArray("{\"packageVersion\": \"\"}") << 200 << "100" << 27;
        QTest::newRow("not JSON") << QByteArray("<html/>") << 200 << "100" << 27;
        QTest::newRow("negative number") << QByteArray("{\"packageVersion\": -1}") << 200 << "100" << 27;
        // 1e30 is far beyond 64 bits and is refused like the negative number, leaving "100"
        // stored.
        QTest::newRow("huge number") << QByteArray("{\"packageVersion\": 1e30}") << 200 << "100" << 27;
        QTest::newRow("text") << QByteArray("{\"packageVersion\": \"abc\"}") << 200 << "100" << 27;
        // Here a fraction is an error: nothing is truncated to 1.
        QTest::newRow("fraction") << QByteArray("{\"packageVersion\": 1.5}") << 200 << "100" << 27;
        // The {} body would give code 27 if it were read; code 50 shows that the 404 status is
        // judged before the content.
        QTest::newRow("not found") << QByteArray("{}") << 404 << "100" << 50;
    }

    void launcherVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, stored);
        QFETCH(int, reportCode);

        // Stored without a trailing "/": the document still lies below it.
        f.store->SetValue(kLauncherCdnUrl, f.server->url(QStringLiteral("/launcher")));
        // The old value. Rows that fail must still find "100" afterwards, and the successful ones
        // "105".
        f.store->SetValue(kNewLauncherVersion, QStringLiteral("100"));
        f.server->setJson(QStringLiteral("/launcher/version/version.json"), body, status);

        f.installer->RequestLauncherVersion();
        QCOMPARE(f.value(kNewLauncherVersion), stored);
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), reportCode ? 1 : 0);
        if (reportCode) {
            // This request reports step 82 for both kinds of failure, so only the code tells bad
            // content (27) from a failed transfer (50).
            QCOMPARE(reports[0].step, 82);
            QCOMPARE(reports[0].code, reportCode);
        }
        const auto requests = f.server->requests(QStringLiteral("/launcher/version/version.json"));
        QCOMPARE(requests.size(), 1);
        QVERIFY(requests[0].query.startsWith(QStringLiteral("data=100&time=")));
    }

    // The servers publish the document at one address, whichever way the base is written.
    void launcherVersionDocumentBelowTheBase_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("base without final slash") << "/launcher";
        QTest::newRow("base with final slash") << "/launcher/";
    }

    void launcherVersionDocumentBelowTheBase()
    {
        QFETCH(QString, base);
        // Both spellings have to lead to the one served path. Joining with a missing or doubled
        // slash would ask for a different path.
        f.store->SetValue(kLauncherCdnUrl, f.server->url(base));
        f.server->setJson(QStringLiteral("/launcher/version/version.json"), "{\"packageVersion\": 106}");
        f.installer->RequestLauncherVersion();
        QCOMPARE(f.value(kNewLauncherVersion), QStringLiteral("106"));
        QVERIFY(f.errorReports().isEmpty());
    }

    void unreachableServer()
    {
        // Port 1 on the local machine normally has no listener, so the connection is refused at
        // once without any outside network.
        f.store->SetValue(kLauncherCdnUrl, QStringLiteral("http://127.0.0.1:1/"));
        f.store->SetValue(kGameCdnUrl, QStringLiteral("http://127.0.0.1:1/"));
        f.installer->RequestLauncherVersion();
        f.installer->RequestGameVersion();
        const auto reports = f.errorReports();
        // The reports are in the order of the calls: the launcher's first, then the game's. A
        // refused connection gives the launcher step 82 and code 50, the same pair as a 404
        // answer.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].step, 82);
        QCOMPARE(reports[0].code, 50);
        QCOMPARE(reports[1].step, 93);
        QVERIFY(reports[1].text.contains(QStringLiteral("update game version network error")));
    }
};

QTEST_GUILESS_MAIN(VersionRequestsTest)
#include "tst_versionrequests.moc"
