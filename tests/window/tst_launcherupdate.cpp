// The launcher's self-update check and the hand-over to the updater.
#include "WindowFixture.h"
#include "platform/ExecutableName.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>

using namespace Zarvek;
using namespace WindowTest;

namespace {

// Environment variable that switches this program into its hand-over mode: main() takes its value
// as the launcher folder.
const char kChildFolder[] = "ZARVEK_TEST_HANDOVER_FOLDER";
// Holds blanks and double quotes, so an argument that is split or loses its quotes on the way to
// the updater shows up in the comparison.
const QString kOddContentUrl = QStringLiteral("http://127.0.0.1:9/a \"quoted\" path/");

QString programPath(const QString &folder, const char *baseName)
{
    return folder + QLatin1Char('/') + Platform::executableName(QLatin1String(baseName));
}

// Stands in for the updater: writes the arguments it got, one a line, into the
// launcher folder (its third argument).
bool writeUpdaterStandIn(const QString &folder)
{
    const QString path = programPath(folder, "Upvane");
    // Each argument gets a line of its own, so one split at a blank would add a line. The record
    // is written under a temporary name and then renamed, so a test waiting for handover.txt never
    // reads it half written.
    if (!writeFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$3/handover.tmp\"\n"
                         "mv \"$3/handover.tmp\" \"$3/handover.txt\"\n"))
        return false;
    // The script can only be started once its owner has the right to execute it.
    return QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner | QFile::ExeUser);
}

} // namespace

// Tests the update check, the player's answer and the start of the updater against a local server.
// Each test fills the store and the launcher folder first, then creates the window and calls it
// directly. Failures are read back from the fixture's error reports. The one test whose hand-over
// really ends the process starts this same program again as a child, which main() recognises by an
// environment variable.
class TestLauncherUpdate : public QObject
{
    Q_OBJECT

private:
    Fixture f;

    // Keeps the order of the fixture's list, so first() in the tests is the earliest entry with
    // that code.
    QList<ErrorReport> reportsWithCode(ErrorCode code) const
    {
        QList<ErrorReport> reports;
        for (const ErrorReport &report : f.errorReports())
            if (report.code == toInt(code))
                reports << report;
        return reports;
    }

private slots:
    void initTestCase() { f.initOnce(); }
    // Runs before each test function and each data row, so reports and notices are counted from a
    // fresh set-up. Without a folder argument the launcher lives in a temporary one.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void updateAvailable_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("served"); // "" when the version document is missing
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("detail"); // of the report at step 71, "" for none
        QTest::newRow("same version") << "5" << "5" << false << "";
        QTest::newRow("newer version") << "5" << "6" << true << "";
        // Compared as texts, "10" would sort before "9" and the update would be missed.
        QTest::newRow("numbers, not texts") << "9" << "10" << true << "";
        QTest::newRow("server version lower") << "5" << "3" << false << "new version: 3 ,current version: 5";
        // With no document served the new version counts as 0, which is below 5 and so gives the
        // same report as a lower server version.
        QTest::newRow("no server version known") << "5" << "" << false << "new version: 0 ,current version: 5";
    }

    void updateAvailable()
    {
        QFETCH(QString, current);
        QFETCH(QString, served);
        QFETCH(bool, available);
        QFETCH(QString, detail);
        f.store->SetValue(kLauncherCdnUrl, f.server->url(QStringLiteral("/launcher/")));
        f.store->SetValue(kCurrentLauncherVersion, current);
        if (!served.isEmpty())
            f.server->setJson(QStringLiteral("/launcher/version/version.json"),
                              "{\"packageVersion\": \"" + served.toUtf8() + "\"}");
        ZarvekLauncher &window = f.makeWindow();

        QCOMPARE(window.IsLauncherUpdateAvailable(), available);
        const QList<ErrorReport> lower = reportsWithCode(ErrorCode::LauncherVersionLower);
        if (detail.isEmpty()) {
            QVERIFY(lower.isEmpty());
        } else {
            QCOMPARE(lower.size(), 1);
            QCOMPARE(lower.first().step, toInt(LaunchStep::CheckLauncherVersion));
            QVERIFY2(lower.first().text.contains(detail), qPrintable(lower.first().text));
        }
    }

    void answerNoKeepsTheLauncher()
    {
        f.store->SetValue(kLauncherCdnUrl, f.server->url(QStringLiteral("/launcher/")));
        f.store->SetValue(kCurrentLauncherVersion, QStringLiteral("5"));
        f.server->setJson(QStringLiteral("/launcher/version/version.json"), "{\"packageVersion\": \"6\"}");
        // With an updater present, the missing Upvane_temp at the end shows that the answer No
        // stopped the copy, not the lack of a file to copy.
        QVERIFY(writeUpdaterStandIn(f.launcherDir->path()));
        f.notifier->setAnswer(Platform::Notifier::No);
        ZarvekLauncher &window = f.makeWindow();

        // Declining counts as success, so the caller cannot tell it from an updated check by the
        // code alone.
        QCOMPARE(window.CheckAndUpdateLauncher(), ErrorCode::Success);
        QCOMPARE(f.notifier->count(), 1);
        QCOMPARE(f.notifier->notices().first().icon, Platform::Notifier::Icon::Question);
        QCOMPARE(f.notifier->notices().first().title, QStringLiteral("更新启动器"));
        QCOMPARE(f.notifier->notices().first().text, QStringLiteral("有新版本的启动器可用，是否现在更新？"));
        QVERIFY(!QFile::exists(programPath(f.launcherDir->path(), "Upvane_temp")));
    }

    void missingUpdaterIsReportedAndTheLauncherGoesOn()
    {
        f.store->SetValue(kLauncherCdnUrl, f.server->url(QStringLiteral("/launcher/")));
        f.store->SetValue(kCurrentLauncherVersion, QStringLiteral("5"));
        f.server->setJson(QStringLiteral("/launcher/version/version.json"), "{\"packageVersion\": \"6\"}");
        const QString oldCopy = programPath(f.launcherDir->path(), "Upvane_temp");
        // Only the old copy exists and Upvane itself does not, so the copy step has no source and
        // must fail.
        QVERIFY(writeFile(oldCopy, "left from an earlier update"));
        f.notifier->setAnswer(Platform::Notifier::Yes);
        ZarvekLauncher &window = f.makeWindow();

        // The check returns Success although the copy failed, while UpdateLauncher() called
        // directly returns the failure.
        QCOMPARE(window.CheckAndUpdateLauncher(), ErrorCode::Success);
        QCOMPARE(window.UpdateLauncher(), ErrorCode::CopyFailed);
        const QList<ErrorReport> copy = reportsWithCode(ErrorCode::CopyFailed);
        // One report from each of the two calls above.
        QCOMPARE(copy.size(), 2);
        QCOMPARE(copy.first().step, toInt(LaunchStep::CopyUpdater));
        QVERIFY(copy.first().text.contains(QStringLiteral("Failed to copy Updater")));
        QVERIFY(copy.first().text.contains(oldCopy));
        QVERIFY(!QFile::exists(oldCopy)); // the old copy went first
    }

    // An updater that cannot start must not take the launcher with it: at every
    // start the launcher would end and the player keep neither.
    void updaterThatCannotStartIsReportedAndTheLauncherGoesOn()
    {
        // UpdateLauncher() is called without the check before it, so the test puts the new version
        // into the store itself.
        f.store->SetValue(kNewLauncherVersion, QStringLiteral("6"));
        f.store->SetValue(kLauncherCdnUrl, f.server->url(QStringLiteral("/launcher/")));
        // Present, but no program: it copies and does not start.
        QVERIFY(writeFile(programPath(f.launcherDir->path(), "Upvane"), "not a program"));
        ZarvekLauncher &window = f.makeWindow();
        QList<int> exits;
        // Collects exit codes in place of ending the process; an empty list afterwards means the
        // launcher would have gone on.
        window.setProcessExit([&exits](int code) { exits << code; });

        // A failed start shares its code and step with a failed copy; only the report's text tells
        // the two apart.
        QCOMPARE(window.UpdateLauncher(), ErrorCode::CopyFailed);
        QVERIFY(exits.isEmpty());
        const QList<ErrorReport> failed = reportsWithCode(ErrorCode::CopyFailed);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().step, toInt(LaunchStep::CopyUpdater));
        const QString updaterCopy = programPath(f.launcherDir->path(), "Upvane_temp");
        QVERIFY2(failed.first().text.contains(QStringLiteral("Failed to start Updater")), qPrintable(failed.first().text));
        // With the reason after the program's path.
        QVERIFY2(failed.first().text.contains(QRegularExpression(QRegularExpression::escape(updaterCopy) + " : \\S")),
                 qPrintable(failed.first().text));
    }

    void handOverPassesFourWholeArguments()
    {
        // The hand-over ends the process, so it runs in a child: this program
        // in its hand-over mode, in a launcher folder with a blank in its name.
        QTemporaryDir place;
        const QString folder = place.filePath(QStringLiteral("launcher folder"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeUpdaterStandIn(folder));
        QVERIFY(writeFile(programPath(folder, "Upvane_temp"), "stale"));

        QProcess child;
        // Starts from the full environment, since a set holding only the new variable would
        // deprive the child of the settings this process runs with.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QLatin1String(kChildFolder), folder);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // The hand-over itself must end the child with 0; if UpdateLauncher() returned, main()
        // would give 3.
        QCOMPARE(child.exitCode(), 0);

        const QString record = folder + QStringLiteral("/handover.txt");
        // The updater runs as a process of its own and may still be writing after the child has
        // ended, so the record is polled for.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 30000);
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The script ends each line with a newline, which would otherwise leave an empty entry
        // after the last argument.
        const QStringList arguments = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(arguments, (QStringList{QStringLiteral("1003"), kOddContentUrl, folder,
                                         programPath(folder, "ZarvekLauncher")}));
        // A fresh copy of the updater replaced the stale one.
        QFile copy(programPath(folder, "Upvane_temp"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY(copy.readAll().startsWith("#!/bin/sh"));
    }
};

// Written out instead of QTEST_MAIN because the program has two modes: the tests, or a single
// hand-over when the environment names a folder.
int main(int argc, char *argv[])
{
    // Qt requires this attribute to be set before the application object is created.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QString folder = qEnvironmentVariable(kChildFolder);
    if (!folder.isEmpty()) {
        Fixture f;
        f.initOnce();
        f.setUp(folder);
        f.store->SetValue(kNewLauncherVersion, QStringLiteral("1003"));
        f.store->SetValue(kLauncherCdnUrl, kOddContentUrl);
        f.makeWindow().UpdateLauncher();
        return 3; // a started hand-over does not come back
    }
    TestLauncherUpdate test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcherupdate.moc"
