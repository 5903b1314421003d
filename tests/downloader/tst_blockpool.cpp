/*
 * Checks which blocks a BlockPool keeps for reuse: those given back by their last holder, of the
 * pool's block size, and no more than its limit. The tests give blocks back and read freeCount()
 * to see what was kept.
 */
#include "BlockPool.h"

#include <QtTest>

using Zarvek::BlockPool;

class TestBlockPool : public QObject
{
    Q_OBJECT

private slots:
    void keptOnlyFromTheLastHolder();
    void smallBlocksAndStrangersAreNotKept_data();
    void smallBlocksAndStrangersAreNotKept();
    void keepsNoMoreThanItsMost();
};

// The writer and the digest give the same block back, in either order: the
// one that lets go last hands it on, and nothing holds it twice.
void TestBlockPool::keptOnlyFromTheLastHolder()
{
    BlockPool pool(1024, 4);
    QByteArray first = pool.take(1024);
    first.fill('a');
    QByteArray second = first;
    pool.give(first);
    QVERIFY(first.isNull());
    // second still shares the data, so keeping the block now would let a later take() hand out
    // memory in use.
    QCOMPARE(pool.freeCount(), 0);
    pool.give(second);
    QCOMPARE(pool.freeCount(), 1);

    const QByteArray again = pool.take(700);
    // The earlier 'a' fill shows that the old block came back, shortened to 700 bytes but with its
    // capacity of 1024.
    QCOMPARE(again, QByteArray(700, 'a'));
    QCOMPARE(again.capacity(), 1024);
    QCOMPARE(pool.freeCount(), 0);
}

void TestBlockPool::smallBlocksAndStrangersAreNotKept_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<int>("capacity");

    BlockPool pool(1024, 4);
    // 511 is just under half of 1024, so the array is expected to have exactly that capacity.
    QTest::newRow("less than half a block is a block of its own") << pool.take(511) << 511;
    QTest::newRow("an array of another size") << QByteArray(2048, 'x') << 2048;
    QTest::newRow("an empty array") << QByteArray() << 0;
}

void TestBlockPool::smallBlocksAndStrangersAreNotKept()
{
    QFETCH(QByteArray, block);
    QFETCH(int, capacity);
    BlockPool pool(1024, 4);
    QCOMPARE(block.capacity(), capacity);
    pool.give(block);
    QCOMPARE(pool.freeCount(), 0);
}

void TestBlockPool::keepsNoMoreThanItsMost()
{
    BlockPool pool(1024, 2);
    QList<QByteArray> blocks;
    // All five are held at once, so giving them back offers the pool three more than its limit of
    // 2.
    for (int i = 0; i < 5; ++i)
        blocks.append(pool.take(1024));
    for (QByteArray &block : blocks)
        pool.give(block);
    QCOMPARE(pool.freeCount(), 2);
    pool.clear();
    QCOMPARE(pool.freeCount(), 0);
}

QTEST_GUILESS_MAIN(TestBlockPool)
#include "tst_blockpool.moc"
