// The command line the launcher hands its updater: built by one program, read
// by the other, each value whole and in its place.
#include "platform/HandOver.h"

#include <QtTest>

using Platform::HandOver::UpdaterArguments;

// The first test sends values through both halves, toArguments and fromCommandLine, and expects
// them back unchanged. The second makes sure that a list of the wrong length is refused.
class HandOverTest : public QObject
{
    Q_OBJECT

private slots:
    void updaterReadsWhatTheLauncherBuilds_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("contentServer");
        QTest::addColumn<QString>("folder");

        QTest::newRow("plain values") << "12" << "http://127.0.0.1:18482/launcher" << "/opt/zarvek";
        QTest::newRow("a folder with spaces stays one argument")
            << "12" << "http://127.0.0.1:18482/launcher" << "/opt/my games/zarvek";
        // The values travel as separate list entries and not as one string, so quotes and spaces
        // need no escaping and must come back as they were.
        QTest::newRow("an address with quotes and spaces keeps its place")
            << "12" << "http://h/\"a b\" c" << "/opt/zarvek";
        // The arguments are known by position alone. If the empty one were dropped, the folder
        // would be read as the content server.
        QTest::newRow("an empty address keeps its place") << "12" << "" << "/opt/zarvek";
        QTest::newRow("an empty version keeps its place") << "" << "http://h/launcher" << "/opt/zarvek";
    }

    void updaterReadsWhatTheLauncherBuilds()
    {
        QFETCH(QString, version);
        QFETCH(QString, contentServer);
        QFETCH(QString, folder);

        // The launcher's own path is not passed in; it is derived from the folder and the program
        // name.
        const UpdaterArguments handed = UpdaterArguments::forLauncherIn(folder, version, contentServer);
        const QString launcher = folder + QLatin1Char('/') + Platform::HandOver::launcherProgram();
        QCOMPARE(handed.toArguments(), (QStringList{version, contentServer, folder, launcher}));

        // Qt gives the updater its own program path first.
        const QStringList commandLine = QStringList{folder + QLatin1Char('/') + Platform::HandOver::updaterCopyProgram()}
                                        + handed.toArguments();
        const std::optional<UpdaterArguments> read = UpdaterArguments::fromCommandLine(commandLine);
        // Also guards the lines below, since reading an empty optional is undefined; a failed
        // check leaves the test here.
        QVERIFY(read);
        QCOMPARE(read->version, version);
        QCOMPARE(read->contentServer, contentServer);
        QCOMPARE(read->launcherFolder, folder);
        QCOMPARE(read->launcherPath, launcher);
    }

    // Anything but four arguments is no hand-over: nothing is taken from it.
    void otherArgumentCountsAreNoHandOver_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("no argument") << 0;
        QTest::newRow("three arguments") << 3;
        QTest::newRow("five arguments") << 5;
    }

    void otherArgumentCountsAreNoHandOver()
    {
        QFETCH(int, count);
        // The program path is not counted as an argument: three arguments make a list of four
        // entries, five a list of six, and only five entries are a hand-over.
        QStringList commandLine{QStringLiteral("/opt/zarvek/Upvane_temp")};
        for (int i = 0; i < count; ++i)
            commandLine << QString::number(i);
        QVERIFY(!UpdaterArguments::fromCommandLine(commandLine));
    }
};

QTEST_GUILESS_MAIN(HandOverTest)
#include "tst_handover.moc"
