/*
 * Tests how a server reply holding five addresses is read, how the installer acts on it, and how
 * it is fetched. One table of replies drives two tests: the first hands the bytes to the reader
 * and checks the struct it fills, the second hands them to the installer and checks stored values,
 * signal, download tasks and error reports. The other tests cover a valid reply whose manifest
 * cannot be had, and the fetch over http and over other schemes. One fixture serves the whole
 * class, and its setUp and tearDown run around each data row.
 */
#include "InstallerFixture.h"

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

// The smallest manifest that leads to work: one package with one sub-package, which
// parseServerConfig expects to become exactly one download task.
const QByteArray kManifest = "{\"full_package_list\": [{\"unpack_size\": 10, \"game_version\": 4,"
                             " \"startup_exe_md5\": \"aa\", \"sub_package_list\": [{\"unpack_type\": \"7z\","
                             " \"md5\": \"bb\", \"file_size\": 7, \"sub_package_path\": \"g.7z\"}]}]}";

// A reply whose members are given as JSON text; GAME stands for the test server's game address.
QByteArray reply(const QByteArray &launcher, const QByteArray &game, const QByteArray &channel,
                 const QByteArray &extra = QByteArray())
{
    // The members go in unquoted, so a row can pass a number or an array where an object belongs.
    // Text in extra must bring its own trailing comma, as in "\"extra\": [1], "; the empty default
    // leaves the JSON valid.
    return "{\"code\": 0, " + extra + "\"data\": {\"launcher\": " + launcher + ", \"game\": " + game
           + ", \"channel\": " + channel + "}}";
}

// These three parts are valid together. Most rows swap out a single part, so a refusal can be
// traced to that part.
const QByteArray kLauncher = "{\"launcher_cdn_url\": \"http://l/\"}";
const QByteArray kGame = "{\"game_cdn_url\": \"GAME\"}";
const QByteArray kChannel = "{\"background_url\": \"http://b\", \"user_agreement_url\": \"http://u\","
                            " \"privacy_policy_url\": \"http://p\"}";

// One row per reply: code 0 when its five addresses are taken, 27 when it is refused.
void replyCases()
{
    // The reader returns a bool and the installer an error code; keeping the code in the table
    // lets both tests share it, the reader's test comparing against code == 0.
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");

    // Unknown members are tolerated both at the top level and inside the launcher object.
    QTest::newRow("all five with extra members")
        << reply("{\"launcher_cdn_url\": \"http://l/\", \"x\": 1}", kGame, kChannel, "\"extra\": [1], ") << 0;
    QTest::newRow("privacy policy missing")
        << reply(kLauncher, kGame, "{\"background_url\": \"http://b\", \"user_agreement_url\": \"http://u\"}")
        << 27;
    // The number is not converted to the text "5"; a member of the wrong type counts as missing.
    QTest::newRow("game address as a number") << reply(kLauncher, "{\"game_cdn_url\": 5}", kChannel) << 27;
    QTest::newRow("launcher object missing") << QByteArray("{\"data\": {\"game\": {\"game_cdn_url\": \"GAME\"}}}")
                                             << 27;
    QTest::newRow("channel not an object") << reply(kLauncher, kGame, "[]") << 27;
    QTest::newRow("data not an object") << QByteArray("{\"data\": \"x\"}") << 27;
    // A body that is not JSON gets the same code as JSON of the wrong shape.
    QTest::newRow("HTML error page") << QByteArray("<html><body>502 Bad Gateway</body></html>") << 27;
    // Every member is an address: an empty one, or one that is not http(s),
    // makes the whole reply invalid.
    QTest::newRow("empty launcher address") << reply("{\"launcher_cdn_url\": \"\"}", kGame, kChannel) << 27;
    QTest::newRow("empty game address") << reply(kLauncher, "{\"game_cdn_url\": \"\"}", kChannel) << 27;
    QTest::newRow("empty privacy policy address")
        << reply(kLauncher, kGame,
                 "{\"background_url\": \"http://b\", \"user_agreement_url\": \"http://u\","
                 " \"privacy_policy_url\": \"\"}")
        << 27;
    QTest::newRow("game address on the local disk")
        << reply(kLauncher, "{\"game_cdn_url\": \"file:///etc/\"}", kChannel) << 27;
    QTest::newRow("launcher address over ftp")
        << reply("{\"launcher_cdn_url\": \"ftp://l/\"}", kGame, kChannel) << 27;
    QTest::newRow("background page as script")
        << reply(kLauncher, kGame,
                 "{\"background_url\": \"javascript:alert(1)\", \"user_agreement_url\": \"http://u\","
                 " \"privacy_policy_url\": \"http://p\"}")
        << 27;
    // This has the scheme http and the path /x but no host, so a check of the scheme alone would
    // let it through.
    QTest::newRow("address without a host") << reply("{\"launcher_cdn_url\": \"http:///x\"}", kGame, kChannel)
                                            << 27;
    QTest::newRow("relative address") << reply("{\"launcher_cdn_url\": \"/launcher/\"}", kGame, kChannel)
                                      << 27;
    // Schemes are compared without regard to case, and https is as good as http.
    QTest::newRow("https addresses") << reply("{\"launcher_cdn_url\": \"HTTPS://l.example/\"}", kGame, kChannel)
                                     << 0;
}

} // namespace

class ServerConfigTest : public QObject
{
    Q_OBJECT

    Fixture f;

private slots:
    // Qt Test calls initTestCase once before the first test, but init and cleanup around every
    // data row.
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void readServerConfig_data() { replyCases(); }

    void readServerConfig()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        // QFETCH gave a local copy, so the table row keeps its GAME. Rows without that word pass
        // through unchanged.
        body.replace("GAME", "http://g/cdn/");
        ServerAddresses addresses;
        // A marker to show that a refused reply writes nothing. With the privacy policy missing,
        // for instance, the game address is valid, and a reader that filled the struct member by
        // member would already have overwritten "kept".
        addresses.gameCdnUrl = QStringLiteral("kept");

        QCOMPARE(PackageManifest::readServerConfig(body, &addresses), code == 0);
        if (code != 0) {
            QCOMPARE(addresses.gameCdnUrl, QStringLiteral("kept"));
            return;
        }
        QVERIFY(addresses.launcherCdnUrl.startsWith(QStringLiteral("http"), Qt::CaseInsensitive));
        QCOMPARE(addresses.gameCdnUrl, QStringLiteral("http://g/cdn/"));
        QCOMPARE(addresses.backgroundUrl, QStringLiteral("http://b"));
        QCOMPARE(addresses.userAgreementUrl, QStringLiteral("http://u"));
        QCOMPARE(addresses.privacyPolicyUrl, QStringLiteral("http://p"));
    }

    void parseServerConfig_data() { replyCases(); }

    void parseServerConfig()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        // Must be served before the call: an accepted reply makes the installer go on to the
        // manifest below the game address, here /cdn/ plus Package.json.
        f.server->setJson(QStringLiteral("/cdn/Package.json"), kManifest);
        body.replace("GAME", f.server->url(QStringLiteral("/cdn/")).toUtf8());
        // A spy counts only what is emitted after its construction, so it has to exist before
        // ParseServerConfig runs.
        QSignalSpy changed(f.installer.get(), &GameInstaller::modelChanged);

        QCOMPARE(toInt(f.installer->ParseServerConfig(body)), code);
        if (code == 0) {
            QCOMPARE(f.value(kGameCdnUrl), f.server->url(QStringLiteral("/cdn/")));
            QCOMPARE(f.value(kBackgroundUrl), QStringLiteral("http://b"));
            QCOMPARE(f.value(kUserAgreementUrl), QStringLiteral("http://u"));
            QCOMPARE(f.value(kPrivacyPolicyUrl), QStringLiteral("http://p"));
            // One signal for the whole reply, not one for each stored address.
            QCOMPARE(changed.count(), 1);
            QCOMPARE(f.installer->downloadTasks().size(), 1);
            // The step reports may come in after ParseServerConfig has returned, so this runs the
            // event loop until both are there or the wait times out.
            QTRY_VERIFY(f.stepReports().contains(40) && f.stepReports().contains(50));
            QVERIFY(f.errorReports().isEmpty());
            return;
        }
        // Nothing at all is stored.
        for (const QString &key : {kLauncherCdnUrl, kGameCdnUrl, kBackgroundUrl, kUserAgreementUrl, kPrivacyPolicyUrl})
            QVERIFY2(f.value(key).isNull(), qPrintable(key));
        QCOMPARE(changed.count(), 0);
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].step, 40);
        QCOMPARE(reports[0].code, 27);
        // The message is itself in quotes, hence the leading escaped one. The next check takes the
        // first twelve bytes of the body: {"code": 0, is looked for as {\"code\": 0, in the
        // report.
        QVERIFY(reports[0].text.startsWith(QStringLiteral("\"Php server json data was null or empty\"")));
        // The whole reply is the detail (quotes are escaped by the log line).
        QVERIFY(reports[0].text.contains(QString::fromUtf8(body.left(12)).replace(QLatin1String("\""),
                                                                                  QLatin1String("\\\""))));
    }

    // The addresses are stored before the manifest is asked for, and a failure there does not take
    // them back. The reply itself is valid; nothing was set up to be served below /none/.
    void manifestFailureKeepsAddresses()
    {
        const QByteArray body = reply(kLauncher, kGame, kChannel).replace("GAME", f.server->url("/none/").toUtf8());
        QSignalSpy changed(f.installer.get(), &GameInstaller::modelChanged);
        QCOMPARE(f.installer->ParseServerConfig(body), ErrorCode::EmptyData);
        QCOMPARE(f.value(kGameCdnUrl), f.server->url(QStringLiteral("/none/")));
        QCOMPARE(f.value(kLauncherCdnUrl), QStringLiteral("http://l/"));
        // Listeners hear of a change only when the manifest was read too, although the addresses
        // are already stored.
        QCOMPARE(changed.count(), 0);
        QVERIFY(f.installer->downloadTasks().isEmpty());
    }

    // The body comes back byte for byte, without a judgement on whether it holds addresses. A
    // failed request shows only as an empty result, so callers have to test for that.
    void fetchUrlData()
    {
        f.server->setJson(QStringLiteral("/LauncherConfig/getLauncherConfig"), "{\"data\": {}}");
        QCOMPARE(f.installer->FetchUrlData(QUrl(f.server->url(QStringLiteral("/LauncherConfig/getLauncherConfig")))),
                 QByteArray("{\"data\": {}}"));
        QTRY_VERIFY(f.stepReports().contains(30));
        QVERIFY(f.installer->FetchUrlData(QUrl(f.server->url(QStringLiteral("/absent")))).isEmpty());
    }

    void fetchUrlDataOnlyOverHttp_data()
    {
        // Qt's network classes can read both of these schemes by themselves, so the installer has
        // to turn them down for the result to be empty.
        QTest::addColumn<QString>("scheme"); // where a valid reply lies
        QTest::newRow("local file") << "file";
        QTest::newRow("data address") << "data";
    }

    void fetchUrlDataOnlyOverHttp()
    {
        QFETCH(QString, scheme);
        const QByteArray body = reply(kLauncher, kGame, kChannel);
        const QString local = f.installPath(QStringLiteral("config.json"));
        // The file has to exist with content: otherwise an empty result could come from a failed
        // read and would prove nothing about the scheme.
        QVERIFY(InstallerTest::writeFile(local, body));
        // Base64 keeps the quotes and braces of the JSON from being altered by URL parsing.
        const QUrl url = scheme == QLatin1String("file")
                             ? QUrl::fromLocalFile(local)
                             : QUrl(QStringLiteral("data:application/json;base64,") + QString::fromLatin1(body.toBase64()));
        QVERIFY(f.installer->FetchUrlData(url).isEmpty());
    }
};

// The guiless main gives the tests an event loop, which network replies and QTRY_VERIFY need,
// without requiring a display.
QTEST_GUILESS_MAIN(ServerConfigTest)
#include "tst_serverconfig.moc"
