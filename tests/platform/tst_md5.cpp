/*
 * Checks Platform::Md5 against published digests and, for random input, against QCryptographicHash
 * as the reference. Input goes in whole, then in pieces of various lengths, and the last test
 * reads a result midway and then goes on adding. In each, data passes through addData and the
 * binary result is compared as lower-case hex.
 */
#include "platform/Md5.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QtTest>

using Platform::Md5;

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void knownDigests_data();
    void knownDigests();
    void splitAnywhereGivesTheSameDigest_data();
    void splitAnywhereGivesTheSameDigest();
    void resultLeavesTheDigestOpen();
};

// The test suite of RFC 1321, and the lengths around the padding's edges.
void TestMd5::knownDigests_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("digest");
    QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
    QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
    QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
    QTest::newRow("message digest") << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
    QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                              << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
    QTest::newRow("letters and digits")
        << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
        << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
    QTest::newRow("eighty digits")
        << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
        << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
    // Padding adds one marker byte and an eight-byte length and fills up to a multiple of 64. So
    // 55 bytes still fit one block (55 + 9 = 64) while 56 need a second, and 119 fit two blocks
    // while 120 need a third.
    for (const int length : {55, 56, 57, 63, 64, 65, 119, 120, 128}) {
        const QByteArray input = TestFiles::randomBytes(length, quint32(length));
        QTest::addRow("%d random bytes", length)
            << input << QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex();
    }
}

void TestMd5::knownDigests()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, digest);
    Md5 md5;
    md5.addData(input);
    QCOMPARE(md5.result().toHex(), digest);
    QCOMPARE(Platform::md5Hex(input), digest);
}

// The writer hands the digest blocks of any length, in order.
void TestMd5::splitAnywhereGivesTheSameDigest_data()
{
    QTest::addColumn<QList<int>>("pieces");
    QTest::newRow("one byte at a time") << QList<int>{1};
    QTest::newRow("pieces shorter than a block") << QList<int>{7, 13, 63};
    QTest::newRow("pieces across blocks") << QList<int>{65, 1, 127, 4096, 3};
    QTest::newRow("pieces of whole blocks") << QList<int>{64, 128, 65536};
}

void TestMd5::splitAnywhereGivesTheSameDigest()
{
    QFETCH(QList<int>, pieces);
    // 200017 bytes are 3125 blocks of 64 and 17 bytes more, so a partial block is left for result
    // to finish.
    const QByteArray input = TestFiles::randomBytes(200 * 1000 + 17, 5);
    Md5 md5;
    int done = 0;
    for (int i = 0; done < input.size(); ++i) {
        // The piece lengths repeat in a cycle until the input is used up; the last piece is cut to
        // what is left.
        const int length = qMin(pieces.at(i % pieces.size()), input.size() - done);
        md5.addData(input.constData() + done, length);
        done += length;
    }
    QCOMPARE(md5.result().toHex(), QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

void TestMd5::resultLeavesTheDigestOpen()
{
    Md5 md5;
    md5.addData(QByteArray("message "));
    // Taking a result must not pad or close the running state, or the next addData would not
    // continue to "message digest".
    QCOMPARE(md5.result().toHex(), QCryptographicHash::hash("message ", QCryptographicHash::Md5).toHex());
    md5.addData(QByteArray("digest"));
    QCOMPARE(md5.result().toHex(), QByteArray("f96b697d7cb7938d525a2f31aaf161d0"));
    md5.reset();
    QCOMPARE(md5.result().toHex(), QByteArray("d41d8cd98f00b204e9800998ecf8427e"));
}

QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
