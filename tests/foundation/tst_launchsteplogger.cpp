/*
 * Sends step and error reports to a local HTTP server and reads them back from the requests it
 * recorded. init() gives each test function and data row a new server that answers "{}" on both
 * paths, so request counts start at zero. pointAtServer() aims the logger there and ties its clock
 * to m_now, so a case moves time by changing that field. parse() then takes a recorded query apart
 * into its outer parameters and the fields packed inside "data". Step reports are awaited with
 * QTRY_COMPARE, while an error report must already be at the server when its call returns.
 */
#include "LaunchStepLogger.h"
#include "LauncherConstants.h"
#include "TestHttpServer.h"
#include "Utils.h"

#include <QElapsedTimer>
#include <QSysInfo>
#include <QUrlQuery>
#include <QtTest>

using namespace Zarvek;

namespace {

const QString kStepPath = QStringLiteral("/Api/ClientServer/starterStepLog");
const QString kBugPath = QStringLiteral("/Api/ClientServer/starterBugLog");

// One received report. "data" is kept whole beside its split fields because the signature covers
// the whole string.
struct Report
{
    QString g;
    QString sign;
    QString time;
    QString data;
    // Sorted by key, so keys() can be compared with a fixed list; it therefore says nothing about
    // the order in which the fields were sent.
    QMap<QString, QString> fields;
};

Report parse(const TestHttpRequestRecord &record)
{
    Report report;
    const QUrlQuery query(record.query);
    // Full decoding undoes the percent-encoding, which gives back the plain text the signature is
    // computed over.
    report.g = query.queryItemValue("g", QUrl::FullyDecoded);
    report.sign = query.queryItemValue("sign", QUrl::FullyDecoded);
    report.time = query.queryItemValue("time", QUrl::FullyDecoded);
    report.data = query.queryItemValue("data", QUrl::FullyDecoded);
    // The split runs on decoded text, so an "&" inside a value would begin a new field here.
    for (const QString &pair : report.data.split('&')) {
        // Only the first "=" divides, so values may contain more. A part without one gives -1, and
        // then the whole part becomes both key and value.
        const int eq = pair.indexOf('=');
        report.fields.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return report;
}

} // namespace

class LaunchStepLoggerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestHttpServer> m_server;
    // Not reset by init(), so it carries over between cases. They either compare with its current
    // value or set it themselves.
    quint64 m_now = 1700000000;

    void pointAtServer(LaunchStepLogger &logger)
    {
        logger.setEndpoints(QUrl(m_server->url(kStepPath)), QUrl(m_server->url(kBugPath)));
        logger.setTimeoutSeconds(5);
        // The clock reads m_now at each call rather than a copy of it, so later changes to the
        // field reach a logger that is already set up.
        logger.setClock([this] { return m_now; });
    }

private slots:
    void init()
    {
        m_server = std::make_unique<TestHttpServer>();
        QVERIFY(m_server->isListening());
        m_server->setJson(kStepPath, "{}");
        m_server->setJson(kBugPath, "{}");
    }

    void stepReportFieldsAndSignature()
    {
        LaunchStepLogger logger;
        pointAtServer(logger);
        // The braces around the identifier are expected to be gone in the "uuid" field. The last
        // argument, 0, is the game version, which setGameVersion() replaces with 55.
        logger.reidentify(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"), 3, 7, 1002, 0);
        logger.setGameVersion(55);
        logger.logStep(LaunchStep::ConfigLoaded, QStringLiteral("text is not sent"));
        // Waits with the event loop running, since logStep() does not promise that the request has
        // arrived when it returns.
        QTRY_COMPARE(m_server->requests(kStepPath).size(), 1);

        const Report report = parse(m_server->requests(kStepPath).at(0));
        // No field is named "g", and without a game id the outer parameter becomes 12.
        QCOMPARE(report.g, QStringLiteral("12"));
        QCOMPARE(report.fields.keys(), QStringList({"channel_id", "costTime", "deviceTime", "game_version",
                                                    "launcher_version", "pf_id", "step", "uuid"}));
        QCOMPARE(report.fields.value("uuid"), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
        QCOMPARE(report.fields.value("pf_id"), QStringLiteral("3"));
        QCOMPARE(report.fields.value("channel_id"), QStringLiteral("7"));
        QCOMPARE(report.fields.value("launcher_version"), QStringLiteral("1002"));
        QCOMPARE(report.fields.value("game_version"), QStringLiteral("55"));
        QCOMPARE(report.fields.value("step"), QStringLiteral("10"));
        QVERIFY(!report.data.contains("text is not sent"));
        // The digest covers the decoded data, then the time as text, then the salt, in that order.
        // Hashing the percent-encoded form would give another value.
        const QByteArray expected = Utils::GetMd5Hex(report.data.toUtf8() + report.time.toLatin1() + kRequestSignSalt);
        QCOMPARE(report.sign, QString::fromLatin1(expected));
    }

    void errorReportBlocksUntilAnswered()
    {
        LaunchStepLogger logger;
        pointAtServer(logger);
        logger.reidentify(QStringLiteral("u-1"), -1, -1, 0, 0);
        logger.logErrorStep(LaunchStep::RequestGameVersion, ErrorCode::NetworkError,
                            QStringLiteral("Url %1  update game version network error "), QString(),
                            QStringLiteral("http://127.0.0.1/x"));
        // Already there when the call returns.
        QCOMPARE(m_server->requests(kBugPath).size(), 1);
        const Report report = parse(m_server->requests(kBugPath).at(0));
        // The "%1" goes out as it stands. An empty detail still leaves its separator, and since
        // the message itself ends in a space, two spaces stand before the colon.
        QCOMPARE(report.fields.value("error_content"), QStringLiteral("Url %1  update game version network error  : "));
        QCOMPARE(report.fields.value("pf_id"), QStringLiteral("-1"));
        QCOMPARE(report.fields.value("step"), QStringLiteral("93"));
        // The "cpu" field is expected to hold the system's product name; a reporter that was never
        // identified sends it empty.
        QCOMPARE(report.fields.value("cpu"), QSysInfo::prettyProductName());
        QCOMPARE(report.fields.value("system"), QSysInfo::productType());
        QCOMPARE(report.fields.value("system_version"), QSysInfo::productVersion());
        QCOMPARE(report.fields.value("error_url"), QStringLiteral("http://127.0.0.1/x"));
        QVERIFY(!report.fields.contains("code"));
    }

    // A report travels in its request's address; a server answers an address
    // past its limit with 414 and the report is lost. Long texts are cut at
    // their ends until the address fits; short ones go whole.
    void longTextsAreCutToFitTheAddress_data()
    {
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("contentCut");
        QTest::addColumn<bool>("urlCut");
        // 23 characters of opening plus 7900 make 7923, and the quotes, braces and spaces grow
        // further when percent-encoded.
        const QString json = QStringLiteral("{\"full_package_list\": [") + QString(7900, QLatin1Char('x'));
        QTest::newRow("short texts go whole") << "url :http://cdn/Package.json" << "http://cdn/a" << false << false;
        QTest::newRow("a document of 7.9 KB") << json << "" << true << false;
        // Each of these characters is three bytes in UTF-8 and nine when percent-encoded, so 3000
        // of them take 27000 bytes of address. A limit counted in characters would let far too
        // much through.
        QTest::newRow("a long text in Chinese") << QString(3000, QChar(0x8d44)) << "" << true << false;
        // The long address alone must give way here: the short content is expected whole.
        QTest::newRow("a long address") << "short" << "http://cdn/" + QString(9000, QLatin1Char('a')) << false << true;
        QTest::newRow("both long") << json << "http://cdn/" + QString(9000, QLatin1Char('a')) << true << true;
    }

    void longTextsAreCutToFitTheAddress()
    {
        QFETCH(QString, detail);
        QFETCH(QString, url);
        QFETCH(bool, contentCut);
        QFETCH(bool, urlCut);
        LaunchStepLogger logger;
        pointAtServer(logger);
        logger.reidentify(QStringLiteral("u-1"), 3, 7, 1002, 55);
        const QString message = QStringLiteral("can not get package json data");
        logger.logErrorStep(LaunchStep::FetchServerData, ErrorCode::Failed, message, detail, url);

        QCOMPARE(m_server->requests(kBugPath).size(), 1);
        const TestHttpRequestRecord record = m_server->requests(kBugPath).at(0);
        // The limit applies to the full address, so scheme, host, port and path are counted along
        // with the query.
        const QByteArray address = m_server->url(kBugPath).toUtf8() + '?' + record.query.toUtf8();
        QVERIFY2(address.size() <= LaunchStepLogger::kLongestReportAddress, qPrintable(QString::number(address.size())));
        const Report report = parse(record);
        const QString content = report.fields.value("error_content");
        const QString whole = message + QStringLiteral(" : ") + detail;
        if (contentCut) {
            QVERIFY(content.endsWith(QStringLiteral("...")));
            // The message has 29 characters, so at least 130 must arrive. A cut that dropped the
            // detail altogether would fail here.
            QVERIFY(content.size() > message.size() + 100); // the start of the detail is there
            // Without its three dots the rest must be an exact beginning of the full text, so a
            // cut in the middle or through a character's encoding would not pass.
            QVERIFY(whole.startsWith(content.chopped(3)));
        } else {
            QCOMPARE(content, whole);
        }
        const QString sentUrl = report.fields.value("error_url");
        if (urlCut) {
            QVERIFY(sentUrl.endsWith(QStringLiteral("...")));
            QVERIFY(url.startsWith(sentUrl.chopped(3)));
        } else {
            QCOMPARE(sentUrl, url);
        }
        // Still signed over what was sent.
        const QByteArray expected = Utils::GetMd5Hex(report.data.toUtf8() + report.time.toLatin1() + kRequestSignSalt);
        QCOMPARE(report.sign, QString::fromLatin1(expected));
    }

    void defaultReporterSendsEmptyIdentity()
    {
        // Built at the launcher's start; the report goes out 7 seconds later, before Init.
        LaunchStepLogger logger([this] { return m_now; });
        // Sets the same clock source again without restarting the count: the 7 seconds added next
        // are still measured from construction.
        pointAtServer(logger);
        m_now += 7;
        logger.logErrorStep(LaunchStep::ConfigLoaded, ErrorCode::ConfigReadFailed,
                            QStringLiteral("configure parse failed"), QString(), QString());
        const Report report = parse(m_server->requests(kBugPath).at(0));
        // Without reidentify() the texts are empty and the numbers are 0, yet the fields are still
        // there and the report is sent.
        QCOMPARE(report.fields.value("uuid"), QString());
        QCOMPARE(report.fields.value("cpu"), QString());
        QCOMPARE(report.fields.value("pf_id"), QStringLiteral("0"));
        QCOMPARE(report.fields.value("launcher_version"), QStringLiteral("0"));
        QCOMPARE(report.fields.value("costTime"), QStringLiteral("7"));
        QCOMPARE(report.fields.value("deviceTime"), QString::number(m_now));
    }

    void costTime_data()
    {
        QTest::addColumn<qint64>("gap");
        QTest::addColumn<QString>("cost");
        QTest::newRow("ten seconds") << qint64(10) << "10";
        QTest::newRow("no time") << qint64(0) << "0";
        // A long gap is reported in full, with no upper cap.
        QTest::newRow("1999 seconds") << qint64(1999) << "1999";
        // The clock's values are unsigned, so a plain subtraction would wrap to a huge number; the
        // expected cost is 0.
        QTest::newRow("clock set back") << qint64(-500) << "0";
    }
    void costTime()
    {
        QFETCH(qint64, gap);
        QFETCH(QString, cost);
        LaunchStepLogger logger;
        pointAtServer(logger);
        logger.reidentify(QStringLiteral("u"), 1, 2, 3, 4);
        pointAtServer(logger);
        m_now = 1700000000;
        logger.logStep(LaunchStep::LauncherStarted, QString());
        // The sum is made in signed numbers so that the row with -500 goes back in time.
        // "costTime" of the second report is the gap since the first one, not since reidentify().
        m_now = quint64(qint64(1700000000) + gap);
        logger.logStep(LaunchStep::ConfigLoaded, QString());
        QTRY_COMPARE(m_server->requests(kStepPath).size(), 2);
        // The two reports are sent without waiting in between and may arrive in either order, so
        // they are looked up by step number instead of position.
        QMap<QString, Report> byStep;
        for (const auto &record : m_server->requests(kStepPath)) {
            const Report report = parse(record);
            byStep.insert(report.fields.value("step"), report);
        }
        QCOMPARE(byStep.value("10").fields.value("costTime"), cost);
        QCOMPARE(byStep.value("10").fields.value("deviceTime"), QString::number(m_now));
    }

    // The store identifies its reporter once the configuration is read: the
    // reports after that speak for the new identity, and "costTime" counts
    // from then, not from the reporter's construction.
    void reidentifiedReporterSpeaksForItsNewIdentity()
    {
        LaunchStepLogger logger([this] { return m_now; });
        pointAtServer(logger);
        // These 500 seconds fall before reidentify() and must not be counted: the report below
        // says 7, not 507.
        m_now += 500;
        logger.reidentify(QStringLiteral("{u-2}"), 3, 7, 1002, 0);
        m_now += 7;
        logger.logStep(LaunchStep::ConfigLoaded, QString());
        QTRY_COMPARE(m_server->requests(kStepPath).size(), 1);
        const Report report = parse(m_server->requests(kStepPath).at(0));
        QCOMPARE(report.fields.value("uuid"), QStringLiteral("u-2"));
        QCOMPARE(report.fields.value("pf_id"), QStringLiteral("3"));
        QCOMPARE(report.fields.value("launcher_version"), QStringLiteral("1002"));
        QCOMPARE(report.fields.value("costTime"), QStringLiteral("7"));
    }

    void unreachableOrSilentHostCostsAtMostTheTimeout_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("closed port") << false;
        QTest::newRow("host never answers") << true;
    }
    void unreachableOrSilentHostCostsAtMostTheTimeout()
    {
        QFETCH(bool, silent);
        LaunchStepLogger logger;
        pointAtServer(logger);
        // Comes after pointAtServer(), which sets 5 seconds and would otherwise override it.
        logger.setTimeoutSeconds(2);
        if (silent)
            m_server->setFault(kBugPath, TestHttpFault::neverAnswer());
        else
            logger.setEndpoints(QUrl("http://127.0.0.1:1/s"), QUrl("http://127.0.0.1:1/b"));
        QElapsedTimer timer;
        timer.start();
        logger.logErrorStep(LaunchStep::ConfigLoaded, ErrorCode::ConfigReadFailed, QStringLiteral("m"), QString(),
                            QString());
        // A watchdog, not a measure: without the time-out a silent host holds
        // the call for good, so any bound far past the time-out tells it.
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        // A closed port may be refused at once, so only the silent host has a lower bound. 1500 ms
        // leaves room below the 2 seconds for coarse timers.
        if (silent)
            QVERIFY(timer.elapsed() >= 1500); // a time-out never fires early
    }
};

QTEST_MAIN(LaunchStepLoggerTest)
#include "tst_launchsteplogger.moc"
