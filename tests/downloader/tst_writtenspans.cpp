/*
 * Feeds byte ranges to a WrittenSpans in a set order, then checks the merged list it holds and how
 * far the bytes run unbroken from 0. The rows of merged_data() fill columns that merged() fetches
 * by name, so names and types must agree in both. Each row gets a fresh object, so no spans carry
 * over.
 */
#include "WrittenSpans.h"

#include <QtTest>

using namespace Zarvek;

using Spans = QList<QPair<qint64, qint64>>;
Q_DECLARE_METATYPE(Spans)

// The parts of a file written so far, merged where they meet.
class TestWrittenSpans : public QObject
{
    Q_OBJECT

private slots:
    void merged_data();
    void merged();
};

void TestWrittenSpans::merged_data()
{
    QTest::addColumn<Spans>("written"); // each [first byte, end), in the order written
    QTest::addColumn<Spans>("spans");
    QTest::addColumn<qint64>("contiguous");

    QTest::newRow("nothing written") << Spans{} << Spans{} << qint64(0);
    QTest::newRow("blocks in order join") << Spans{{0, 10}, {10, 20}, {20, 25}} << Spans{{0, 25}} << qint64(25);
    QTest::newRow("a block ahead of a gap waits") << Spans{{0, 10}, {20, 30}} << Spans{{0, 10}, {20, 30}}
                                                  << qint64(10);
    QTest::newRow("the gap filled joins all three") << Spans{{0, 10}, {20, 30}, {10, 20}} << Spans{{0, 30}}
                                                    << qint64(30);
    // A span exists, but it starts at 5: bytes 0 to 4 are absent, so the contiguous end is 0, not
    // 10.
    QTest::newRow("nothing from the first byte") << Spans{{5, 10}} << Spans{{5, 10}} << qint64(0);
    // {15, 55} starts inside {10, 20} and ends inside {50, 60}, so the merged span takes its
    // start, 10, from the first and its end, 60, from the last; {30, 40} disappears within it.
    QTest::newRow("a block over several spans swallows them")
        << Spans{{10, 20}, {30, 40}, {50, 60}, {15, 55}} << Spans{{10, 60}} << qint64(0);
    QTest::newRow("a block written again inside a span changes nothing") << Spans{{0, 100}, {20, 30}}
                                                                         << Spans{{0, 100}} << qint64(100);
    QTest::newRow("a block overlapping a span's end extends it") << Spans{{0, 10}, {5, 15}} << Spans{{0, 15}}
                                                                 << qint64(15);
    QTest::newRow("a block before a span, touching it") << Spans{{10, 20}, {0, 10}} << Spans{{0, 20}} << qint64(20);
    // Ends are exclusive, so {20, 20} holds no byte and must not show up as a span of its own.
    QTest::newRow("an empty block is nothing") << Spans{{0, 10}, {20, 20}} << Spans{{0, 10}} << qint64(10);
}

void TestWrittenSpans::merged()
{
    QFETCH(Spans, written);
    QFETCH(Spans, spans);
    QFETCH(qint64, contiguous);
    WrittenSpans file;
    for (const auto &span : written)
        file.add(span.first, span.second);
    QCOMPARE(file.spans(), spans);
    QCOMPARE(file.contiguousEnd(), contiguous);
}

QTEST_GUILESS_MAIN(TestWrittenSpans)
#include "tst_writtenspans.moc"
