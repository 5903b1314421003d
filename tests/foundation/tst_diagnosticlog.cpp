/*
 * Checks the diagnostic log at two levels: formatLine as a plain function with a fixed time, and
 * the message handler through the file it writes. Handler tests call reset, install the handler,
 * send messages through qDebug or qWarning, put Qt's default handler back and then read the file.
 * The rule behind them is one message, one line, whatever the text contains and however many
 * threads write. The handler and the file are shared by the whole process, so a test must clear
 * the file first and uninstall the handler before reading.
 */
#include "DiagnosticLog.h"

#include "LogEscapeRows.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <vector>

using namespace Zarvek;

class DiagnosticLogTest : public QObject
{
    Q_OBJECT

private slots:
    void formatLine_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        const QString stamp = QStringLiteral("24-03-05 14:07:09.123");
        // The category "default" is written as nothing, but the blanks on both sides of it stay,
        // hence two in a row.
        QTest::newRow("debug in the default category has two blanks")
            << int(QtDebugMsg) << QByteArray("default") << "hello" << "[" + stamp + "][Debug]  hello";
        QTest::newRow("warning with a category")
            << int(QtWarningMsg) << QByteArray("qt.network.ssl") << "bad cert"
            << "[" + stamp + "][Warning] qt.network.ssl bad cert";
        QTest::newRow("critical") << int(QtCriticalMsg) << QByteArray("default") << "x" << "[" + stamp + "][Critical]  x";
        QTest::newRow("fatal") << int(QtFatalMsg) << QByteArray("default") << "x" << "[" + stamp + "][Fatal]  x";
        QTest::newRow("info") << int(QtInfoMsg) << QByteArray("default") << "x" << "[" + stamp + "][Info]  x";
        // Text put in by chained arg() calls would have its own %1 and %2 replaced; here they must
        // come through unchanged.
        QTest::newRow("placeholders in the text stay")
            << int(QtDebugMsg) << QByteArray("default") << "%1 %2 %4" << "[" + stamp + "][Debug]  %1 %2 %4";
        QTest::newRow("non-ASCII text") << int(QtDebugMsg) << QByteArray("default") << QStringLiteral("更改版本成功")
                                        << "[" + stamp + "][Debug]  " + QStringLiteral("更改版本成功");
        // Text from a server (a manifest's digest, a reply) cannot forge a line of its own.
        QTest::newRow("line feed in the text is written as an escape")
            << int(QtDebugMsg) << QByteArray("default") << "md5 a\n[24-03-05 14:07:09.123][Debug]  forged"
            << "[" + stamp + "][Debug]  md5 a\\n[24-03-05 14:07:09.123][Debug]  forged";
        QTest::newRow("carriage return, tab and escape character")
            << int(QtDebugMsg) << QByteArray("default") << "a\rb\tc\x1b[2Jd"
            << "[" + stamp + "][Debug]  a\\rb\\tc\\x1b[2Jd";
        QTest::newRow("unicode line separator and a C1 next-line")
            << int(QtDebugMsg) << QByteArray("default") << QString::fromUtf16(u"a\u2028b\u0085c")
            << "[" + stamp + "][Debug]  a\\u2028b\\x85c";
        // The category is escaped like the text, since it stands in the same line.
        QTest::newRow("line feed in the category")
            << int(QtWarningMsg) << QByteArray("cat\negory") << "x" << "[" + stamp + "][Warning] cat\\negory x";
    }
    void formatLine()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, category);
        QFETCH(QString, text);
        QFETCH(QString, line);
        // The 123 milliseconds must appear in the stamp, and the year is cut to two digits: 2024
        // gives 24.
        const QDateTime time(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
        QCOMPARE(DiagnosticLog::formatLine(QtMsgType(type), category.constData(), text, time), line);
    }

    void handlerWritesWholeLinesFromManyThreads()
    {
        DiagnosticLog::reset();
        // reset leaves no file at all; the first message creates it.
        QVERIFY(!QFile::exists(DiagnosticLog::filePath()));
        qInstallMessageHandler(DiagnosticLog::logMessageHandler);

        const int threads = 8;
        const int perThread = 200;
        std::vector<std::unique_ptr<QThread>> workers;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value, because the loop changes it while the thread is already
            // running.
            workers.emplace_back(QThread::create([t] {
                for (int i = 0; i < perThread; ++i)
                    qDebug().noquote() << QStringLiteral("thread %1 message %2 %3").arg(t).arg(i).arg(QString(64, 'x'));
            }));
            workers.back()->start();
        }
        for (auto &worker : workers)
            QVERIFY(worker->wait(60000));
        // nullptr brings back Qt's default handler, so reading and checking below add nothing to
        // the file.
        qInstallMessageHandler(nullptr);

        QFile file(DiagnosticLog::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // 8 threads with 200 messages give 1600 lines, and the line feed after the last one adds
        // an empty piece: 1601.
        QCOMPARE(lines.size(), threads * perThread + 1); // the last split is empty
        QVERIFY(lines.last().isEmpty());
        // Anchored at both ends, so two messages run together or one broken in half cannot match.
        // One digit is enough for threads 0 to 7.
        const QRegularExpression shape(
            QStringLiteral("^\\[\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\]\\[Debug\\]  thread \\d message \\d+ x{64}$"));
        QSet<QString> seen;
        for (int i = 0; i < lines.size() - 1; ++i) {
            const QString line = QString::fromUtf8(lines.at(i));
            QVERIFY2(shape.match(line).hasMatch(), qPrintable(line));
            // Cutting off the stamp leaves thread and number, which are unique to a message. 1600
            // different entries therefore mean that none was lost and none written twice.
            seen.insert(line.mid(line.indexOf("thread")));
        }
        QCOMPARE(seen.size(), threads * perThread);
    }

    void handlerWritesOneLinePerMessage()
    {
        DiagnosticLog::reset();
        qInstallMessageHandler(DiagnosticLog::logMessageHandler);
        // noquote matters: QDebug would otherwise quote and escape the string itself, and the
        // handler's escaping would not be tested.
        qDebug().noquote() << QStringLiteral("file md5 : 00\n[24-03-05 14:07:09.123][Debug]  forged\r\n");
        // The printf form reaches the handler by another way than the stream above and needs the
        // same treatment.
        qWarning("%s", "second\nthird");
        qInstallMessageHandler(nullptr);

        QFile file(DiagnosticLog::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Two messages and the empty piece after the last line feed. The \r\n that ends the first
        // message is escaped too, so it adds no blank line.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).endsWith("file md5 : 00\\n[24-03-05 14:07:09.123][Debug]  forged\\r\\n"),
                 lines.at(0).constData());
        QVERIFY2(lines.at(1).endsWith("second\\nthird"), lines.at(1).constData());
        QVERIFY(lines.at(2).isEmpty());
    }

    // The handler itself, whatever shape the message came in.
    void handlerKeepsEachMessageOnOneLine_data() { LogEscapeRows::add(); }

    // Runs once for each row of LogEscapeRows, which supplies the raw text and its written form.
    // The reset at the start gives each row a file of its own, so a single line is expected.
    void handlerKeepsEachMessageOnOneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        DiagnosticLog::reset();
        qInstallMessageHandler(DiagnosticLog::logMessageHandler);
        qDebug().noquote() << text;
        qInstallMessageHandler(nullptr);

        QFile file(DiagnosticLog::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.at(1).isEmpty());
        const QString line = QString::fromUtf8(lines.at(0));
        // The expected ending includes the level and both blanks, so extra characters before the
        // text would fail as well.
        QVERIFY2(line.endsWith("][Debug]  " + written), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(DiagnosticLogTest)
#include "tst_diagnosticlog.moc"
