/*
 * Runs the logger in child processes of this same test program and checks the file each run
 * leaves, since what a run's first line does to an earlier file shows only across process starts.
 * main() looks at ZARVEK_LOGGER_CHILD: with it the process only writes lines through childRun(),
 * without it the Qt Test cases run. The cases pass text and settings to the child in environment
 * variables, aim XDG_DATA_HOME at a temporary folder and read the log back. A few cases call the
 * logger in the test process itself and so share its one instance.
 */
#include "LauncherLogger.h"

#include "LogEscapeRows.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;

// A child run of this program writes the lines given in ZARVEK_LOGGER_LINES (one
// per "|"), or none, and ends: each run is a fresh process, as a launcher run is.
// ZARVEK_LOGGER_TITLE_HEX gives one title of any characters instead, as UTF-8 in hex.
static int childRun()
{
    // Set before the first line is written, so a case can show whether the application name in
    // force moves the log folder.
    if (qEnvironmentVariableIsSet("ZARVEK_LOGGER_APPLICATION"))
        QCoreApplication::setApplicationName(qEnvironmentVariable("ZARVEK_LOGGER_APPLICATION"));
    // This title is not split at "|" or ":", so it may hold both. Hex also carries characters an
    // environment variable cannot, such as NUL.
    if (qEnvironmentVariableIsSet("ZARVEK_LOGGER_TITLE_HEX")) {
        const QByteArray title = QByteArray::fromHex(qgetenv("ZARVEK_LOGGER_TITLE_HEX"));
        LauncherLogger::error(ErrorCode::NetworkError, QString::fromUtf8(title.constData(), title.size()), QString());
        return 0;
    }
    const QString lines = qEnvironmentVariable("ZARVEK_LOGGER_LINES");
    // An empty variable gives no parts and so no logger call at all, which is how a run without
    // lines is made.
    for (const QString &line : lines.split('|', Qt::SkipEmptyParts)) {
        // Only the first colon divides title from detail: in "File md5 does not match:expected
        // 00\n[2024-03-05 14:07:09] forged" the colons of the time stay in the detail.
        const int colon = line.indexOf(':');
        if (colon < 0)
            LauncherLogger::error(ErrorCode::NetworkError, line, QString());
        else
            LauncherLogger::error(ErrorCode::NetworkError, line.left(colon), line.mid(colon + 1));
    }
    return 0;
}

class LauncherLoggerTest : public QObject
{
    Q_OBJECT

private:
    // Shared by the cases and not cleared between them. Those that count lines rely on the first
    // line of a child run replacing the file an earlier case left.
    QTemporaryDir m_dataHome;

    QString logPath() const
    {
        // No organisation: the folder is named after the launcher.
        return m_dataHome.filePath("QuarloLauncher/zarvek.log");
    }

    // application: the name the child sets before its first line; none keeps the program's.
    void run(const QString &lines, const QString &application = QString(), QString dataHome = QString(),
             const QString &title = QString())
    {
        if (dataHome.isEmpty())
            dataHome = m_dataHome.path();
        QProcess child;
        // The child inherits this process's environment, including what earlier cases set with
        // qputenv(), so XDG_DATA_HOME is overwritten below for every run.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZARVEK_LOGGER_CHILD", "1");
        env.insert("ZARVEK_LOGGER_LINES", lines);
        // Tests for null, not empty: an empty title that is not null still sets the variable and
        // makes the child log it.
        if (!title.isNull())
            env.insert("ZARVEK_LOGGER_TITLE_HEX", QString::fromLatin1(title.toUtf8().toHex()));
        if (!application.isEmpty())
            env.insert("ZARVEK_LOGGER_APPLICATION", application);
        env.insert("XDG_DATA_HOME", dataHome);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
    }

    QStringList fileLines() const
    {
        QFile file(logPath());
        // A log that cannot be opened reads as no lines, so the callers' size checks fail before
        // they index the list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void lineFormat()
    {
        // The first entry has a title and a detail, which are joined by " : ". The second has a
        // title only, and then no separator is written.
        run("Url Error:connection refused|url is not valid");
        const QStringList lines = fileLines();
        QCOMPARE(lines.size(), 2);
        const QRegularExpression stamp(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] "));
        QVERIFY(stamp.match(lines.at(0)).hasMatch());
        QVERIFY(lines.at(0).endsWith("] Url Error : connection refused"));
        QVERIFY(lines.at(1).endsWith("] url is not valid"));
    }

    void textFromOutsideStaysOnItsLine_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<QString>("written");
        // Written raw, this line feed would start a second line that carries a believable time
        // stamp. The expected text holds a backslash and an "n" instead, two visible characters.
        QTest::newRow("line feed in a digest")
            << "File md5 does not match:expected 00\n[2024-03-05 14:07:09] forged"
            << "File md5 does not match : expected 00\\n[2024-03-05 14:07:09] forged";
        QTest::newRow("carriage return and escape character in the title")
            << "Url Error\r\x1b[1A:x" << "Url Error\\r\\x1b[1A : x";
    }

    void textFromOutsideStaysOnItsLine()
    {
        QFETCH(QString, lines);
        QFETCH(QString, written);
        run(lines);
        const QStringList file = fileLines();
        // The count comes first because a raw line feed would make it 2, while the end of the
        // first line alone might not show the split.
        QCOMPARE(file.size(), 1);
        QVERIFY2(file.at(0).endsWith("] " + written), qPrintable(file.at(0)));
    }

    void everyTextStaysOnItsLine_data() { LogEscapeRows::add(); }

    void everyTextStaysOnItsLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        // The text goes through the hex variable, and the lines stay empty, so the child makes
        // exactly one call whatever separators the row holds.
        run(QString(), QString(), QString(), text);
        const QStringList file = fileLines();
        QCOMPARE(file.size(), 1);
        QVERIFY2(file.at(0).endsWith("] " + written), qPrintable(file.at(0)));
    }

    // A failure written before the launcher names the application (a
    // configuration that does not load) goes where every later one goes.
    void folderIsTheLaunchersWhateverTheApplicationName_data()
    {
        QTest::addColumn<QString>("application");
        QTest::newRow("the program's own name in force") << QString();
        QTest::newRow("another name in force") << "SomeOtherName";
        QTest::newRow("the launcher's name in force") << "QuarloLauncher";
    }

    void folderIsTheLaunchersWhateverTheApplicationName()
    {
        QFETCH(QString, application);
        // A new folder for each row, so that the listing below shows only what this one run
        // created.
        QTemporaryDir dataHome;
        // This serves folder() in the test process; the child gets the same path through run().
        // The variable outlasts the row, so the later cases that log in this process set it again
        // first.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        QCOMPARE(LauncherLogger::folder(), dataHome.filePath("QuarloLauncher"));
        run("Init Launcher Configurator faild", application, dataHome.path());
        // Compares the whole listing: a second folder named after the program or "SomeOtherName"
        // would fail even if the right one exists too.
        QCOMPARE(QDir(dataHome.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"QuarloLauncher"});
        QVERIFY(QFile::exists(dataHome.filePath("QuarloLauncher/zarvek.log")));
    }

    void runWithoutLinesKeepsEarlierFile()
    {
        run("first run");
        run(QString());
        QCOMPARE(fileLines().size(), 1);
        QVERIFY(fileLines().at(0).endsWith("first run"));
    }

    void firstLineOfRunReplacesEarlierFile()
    {
        run("first run");
        run("second run");
        QCOMPARE(fileLines().size(), 1);
        QVERIFY(fileLines().at(0).endsWith("second run"));
    }

    // A new path moves the following lines, not the ones written: each file
    // holds what was written while it was the log.
    void newPathTakesTheFollowingLines()
    {
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QTemporaryDir folder;
        LauncherLogger *logger = LauncherLogger::instance();
        // The instance outlives this case, so its path is kept here and put back before the files
        // are read.
        const QString before = logger->path();
        const QString first = folder.filePath("first.log");
        const QString second = folder.filePath("second.log");
        logger->setPath(first);
        LauncherLogger::error(ErrorCode::NetworkError, "one", QString());
        logger->setPath(second);
        LauncherLogger::error(ErrorCode::NetworkError, "two", QString());
        LauncherLogger::error(ErrorCode::NetworkError, "three", QString());
        QCOMPARE(logger->path(), second);
        logger->setPath(before);

        const auto lines = [](const QString &path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
        };
        const QStringList firstLines = lines(first);
        const QStringList secondLines = lines(second);
        QCOMPARE(firstLines.size(), 1);
        QVERIFY(firstLines.at(0).endsWith("] one"));
        QCOMPARE(secondLines.size(), 2);
        QVERIFY(secondLines.at(0).endsWith("] two"));
        QVERIFY(secondLines.at(1).endsWith("] three"));
    }

    void errorReturnsSuccessWithoutCode()
    {
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        // The returned code is not the one passed in: OpenFailed still gives 0 with "Success",
        // while info() gives 0 with an empty message.
        const LogResult result = LauncherLogger::error(ErrorCode::OpenFailed, "title", QString());
        QCOMPARE(result.code, 0);
        QCOMPARE(result.message, QStringLiteral("Success"));
        const LogResult info = LauncherLogger::info("title", "detail");
        QCOMPARE(info.code, 0);
        QVERIFY(info.message.isEmpty());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists, so a child never runs the cases, which would start
    // further children.
    if (qEnvironmentVariableIsSet("ZARVEK_LOGGER_CHILD"))
        return childRun();
    LauncherLoggerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_launcherlogger.moc"
