#include "NetworkStatus.h"

#include <QProcess>
#include <QtTest>

#include <sched.h>

using Zarvek::SystemNetworkStatus;

// The system's answer follows links that come and go. It runs in a network of
// its own, where a pair of virtual links can be made and switched without
// touching the machine's.
class TestNetworkStatus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void followsLinksThatComeAndGo();

private:
    static bool ip(const QStringList &arguments);
};

bool TestNetworkStatus::ip(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void TestNetworkStatus::initTestCase()
{
    if (::unshare(CLONE_NEWNET) != 0)
        QSKIP("the system refuses a network of the test's own (it needs root)");
    if (!ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("zv0"), QStringLiteral("type"),
             QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("zv1")}))
        QSKIP("no virtual links here (ip or the veth driver is missing)");
}

// Asked again and again, as the downloader's network watch does: the answer
// changes with the links, never kept from before a change.
void TestNetworkStatus::followsLinksThatComeAndGo()
{
    SystemNetworkStatus status;
    QVERIFY(!status.isOnline()); // loopback alone, and the pair is down
    QVERIFY(!status.isOnline());

    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("zv0"), QStringLiteral("up")}));
    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("zv1"), QStringLiteral("up")}));
    // The carrier of a pair comes up shortly after both ends are up.
    QTRY_VERIFY_WITH_TIMEOUT(status.isOnline(), 10000);
    QVERIFY(status.isOnline());

    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("zv0"), QStringLiteral("down")}));
    QTRY_VERIFY_WITH_TIMEOUT(!status.isOnline(), 10000);
    QVERIFY(!status.isOnline());

    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("zv0"), QStringLiteral("up")}));
    QTRY_VERIFY_WITH_TIMEOUT(status.isOnline(), 10000);
}

QTEST_GUILESS_MAIN(TestNetworkStatus)
#include "tst_networkstatus.moc"
