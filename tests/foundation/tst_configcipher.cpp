/*
 * Checks the configuration cipher against the openssl command line, so that a mistake shared by
 * encrypting and decrypting cannot hide. A text goes through ConfigCipher::encrypt and, as UTF-8,
 * through opensslEncrypt with the same key and vector, and the two hex strings must be equal.
 * Further tests decrypt hex that was altered, cut short or paired with another key. The comparing
 * tests need an openssl program on the path.
 */
#include "ConfigCipher.h"
#include "LauncherConfigurator.h"

#include <QProcess>
#include <QtTest>

using namespace Zarvek;

namespace {

// Key bytes as the cipher takes them: the text's bytes over a run of '0'.
QByteArray material(const QString &text, int size)
{
    QByteArray bytes(size, '0');
    // Sizes count UTF-8 bytes, not characters. "abc" with size 32 gives the three letters and then
    // 29 bytes of the character '0' (0x30, not a zero byte); longer text loses what lies beyond
    // size.
    const QByteArray utf8 = text.toUtf8();
    for (int i = 0; i < qMin(size, utf8.size()); ++i)
        bytes[i] = utf8[i];
    return bytes;
}

// The same encryption done by OpenSSL's command-line tool, independent of our code.
QString opensslEncrypt(const QByteArray &plain, const QString &key, const QString &iv)
{
    QProcess openssl;
    // -K and -iv take the raw key and vector as hex, 64 and 32 digits here, so no password
    // derivation comes in.
    openssl.start("openssl", {"enc", "-aes-256-cbc", "-nosalt", "-K", QString::fromLatin1(material(key, 32).toHex()),
                              "-iv", QString::fromLatin1(material(iv, 16).toHex())});
    // Without the program the result is a null string, which fails the caller's comparison instead
    // of passing unnoticed.
    if (!openssl.waitForStarted(10000))
        return QString();
    openssl.write(plain);
    // openssl writes its last, padded block after the end of its input, so the channel must close
    // before the wait.
    openssl.closeWriteChannel();
    openssl.waitForFinished(10000);
    return QString::fromLatin1(openssl.readAllStandardOutput().toHex().toUpper());
}

} // namespace

class ConfigCipherTest : public QObject
{
    Q_OBJECT

private slots:
    void matchesOpenssl_data()
    {
        QTest::addColumn<QString>("plain");
        // Padding adds 1 to 16 bytes and a byte takes two digits: 15 bytes become 16, or 32
        // digits, while 16 bytes become 32, or 64 digits.
        QTest::addColumn<int>("digits");
        QTest::newRow("empty text is one padding block") << QString() << 32;
        QTest::newRow("15 bytes fit one block") << QString(15, 'a') << 32;
        QTest::newRow("16 bytes gain a whole padding block") << QString(16, 'a') << 64;
        QTest::newRow("17 bytes") << QString(17, 'a') << 64;
        QTest::newRow("configuration JSON") << QStringLiteral("{\n    \"channel_id\": 7,\n    \"pf\": \"3\"\n}\n") << 96;
        // These are 30 characters but 38 bytes in UTF-8, hence three blocks or 96 digits; counting
        // characters would give 64.
        QTest::newRow("Chinese folder name") << QStringLiteral("{\"gameInstallDir\": \"D:/游戏/安装\"}") << 96;
    }
    void matchesOpenssl()
    {
        QFETCH(QString, plain);
        QFETCH(int, digits);
        const QString hex = ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv);
        QCOMPARE(hex.size(), digits);
        QCOMPARE(hex, opensslEncrypt(plain.toUtf8(), kConfigAesKey, kConfigAesIv));
        QVERIFY(QRegularExpression("^[0-9A-F]+$").match(hex).hasMatch());
        QCOMPARE(ConfigCipher::decrypt(hex, kConfigAesKey, kConfigAesIv), plain);
    }

    void shortAndLongKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("iv");
        QTest::newRow("short key and vector are padded with '0'") << "abc" << "xy";
        // The 44 and 20 characters are cut to 32 and 16, so "tail" has no effect on the result.
        QTest::newRow("long key and vector are cut") << QString(40, 'k') + "tail" << QString(20, 'v');
    }
    void shortAndLongKeys()
    {
        QFETCH(QString, key);
        QFETCH(QString, iv);
        const QString plain = QStringLiteral("{\"a\": 1}");
        QCOMPARE(ConfigCipher::encrypt(plain, key, iv), opensslEncrypt(plain.toUtf8(), key, iv));
    }

    void toleratedInput_data()
    {
        QTest::addColumn<QString>("mangle");
        QTest::newRow("lower-case digits") << "lower";
        QTest::newRow("line break appended") << "newline";
        QTest::newRow("blanks between digits") << "blanks";
    }
    void toleratedInput()
    {
        QFETCH(QString, mangle);
        const QString plain = QStringLiteral("{\"uuid\": \"x\"}");
        QString hex = ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv);
        if (mangle == "lower")
            hex = hex.toLower();
        else if (mangle == "newline")
            hex += "\r\n";
        else
            hex.insert(10, "  ");
        QCOMPARE(ConfigCipher::decrypt(hex, kConfigAesKey, kConfigAesIv), plain);
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("key");
        // The text has 26 bytes, so the hex is two blocks or 64 digits long.
        const QString good = ConfigCipher::encrypt(QStringLiteral("{\"pf\": 3, \"channel_id\": 7}"), kConfigAesKey, kConfigAesIv);
        QTest::newRow("empty file") << QString() << QString(kConfigAesKey);
        QTest::newRow("30 digits") << good.left(30) << QString(kConfigAesKey);
        QTest::newRow("odd number of digits") << good.left(good.size() - 1) << QString(kConfigAesKey);
        QTest::newRow("text without digits of hex") << QStringLiteral("hello world, no hex here") << QString(kConfigAesKey);
        QTest::newRow("plain JSON array") << QStringLiteral("[]") << QString(kConfigAesKey);
        // What stays is one whole block, but its text ends in the 'n' of "chann", which is no
        // valid padding length.
        QTest::newRow("truncated by a block") << good.left(good.size() - 32) << QString(kConfigAesKey);
        QTest::newRow("wrong key") << good << QStringLiteral("00000000000000000000000000000000");
    }
    void refusedInput()
    {
        QFETCH(QString, hex);
        QFETCH(QString, key);
        const QString plain = ConfigCipher::decrypt(hex, key, kConfigAesIv);
        // A wrong key can pass the padding check by chance; the result is then garbage, never the text.
        if (!plain.isEmpty())
            QVERIFY(!plain.startsWith(QStringLiteral("{\"pf\"")));
        else
            QVERIFY(plain.isEmpty());
    }

    void stopsAtZeroByte()
    {
        const QString withZero = QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
        // Text counts up to its first zero character, so "def" leaves no trace in the hex.
        QCOMPARE(ConfigCipher::encrypt(withZero, kConfigAesKey, kConfigAesIv),
                 ConfigCipher::encrypt(QStringLiteral("abc"), kConfigAesKey, kConfigAesIv));
    }
};

QTEST_GUILESS_MAIN(ConfigCipherTest)
#include "tst_configcipher.moc"
