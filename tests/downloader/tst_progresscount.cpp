/*
 * Replays short scripts of queue events on a progress counter and compares each value it shows
 * with the expected list. Files done, files taken back and bytes written all feed one count, which
 * must neither fall nor pass the total.
 */
#include "ProgressCount.h"

#include <QtTest>

using namespace Zarvek;

// What the player is shown of a queue: never backwards, never past the total.
class TestProgressCount : public QObject
{
    Q_OBJECT

private slots:
    void shown_data();
    void shown();
};

void TestProgressCount::shown_data()
{
    QTest::addColumn<QString>("events"); // done:N undone:N written:N (of the file in progress) idle
    QTest::addColumn<QList<qint64>>("shown");

    // A queue of 1000 bytes, of which 100 were there before; files of 300 bytes.
    QTest::newRow("what came before, then the file in progress")
        << "idle written:150 written:300" << QList<qint64>{100, 250, 400};
    QTest::newRow("a file done counts whole, the next starts from it")
        << "written:300 done:300 idle written:50" << QList<qint64>{400, 400, 450};
    // After the undo the count is 100, and 100 more bytes make 200, but 400 was already shown and
    // stays.
    QTest::newRow("a file whose digest failed does not take back what was shown")
        << "written:300 done:300 undone:300 idle written:100" << QList<qint64>{400, 400, 400};
    // The 900 bytes are cut to the file's 300, which with the 100 from before makes 400.
    QTest::newRow("a file written past its size counts its size") << "written:900" << QList<qint64>{400};
    // Three files done reach 100 + 900 = 1000, and the next 300 would make 1300.
    QTest::newRow("never past the total") << "done:300 done:300 done:300 written:300"
                                          << QList<qint64>{1000};
}

void TestProgressCount::shown()
{
    QFETCH(QString, events);
    QFETCH(QList<qint64>, shown);

    ProgressCount progress;
    progress.begin(100, 1000);
    QList<qint64> seen;
    for (const QString &event : events.split(QLatin1Char(' '))) {
        const QStringList parts = event.split(QLatin1Char(':'));
        // An idle event has no second part, so value(1) gives an empty string and the number is 0
        // instead of an access past the end.
        const qint64 bytes = parts.value(1).toLongLong();
        // Done and undone only change the count and add nothing to the values seen, so a row
        // expects fewer values than it has events.
        if (parts.first() == QLatin1String("done"))
            progress.fileDone(bytes);
        else if (parts.first() == QLatin1String("undone"))
            progress.fileUndone(bytes);
        else if (parts.first() == QLatin1String("written"))
            seen.append(progress.shown(bytes, 300));
        else
            seen.append(progress.shown());
    }
    QCOMPARE(seen, shown);
    QCOMPARE(progress.total(), qint64(1000));
}

QTEST_GUILESS_MAIN(TestProgressCount)
#include "tst_progresscount.moc"
