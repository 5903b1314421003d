// The rules both programs share: content-server addresses, the names a save
// leaves behind, whole-file digests, the text of a log line.
#include "platform/ContentAddress.h"
#include "platform/FileDigest.h"
#include "platform/FileNames.h"
#include "platform/FileOperations.h"
#include "platform/LogText.h"

#include "LogEscapeRows.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class PlatformRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void contentAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("address");

        QTest::newRow("base without final slash is a folder") << "http://h:1/cdn" << "v1/a.7z" << "http://h:1/cdn/v1/a.7z";
        QTest::newRow("base with final slash gets no second one") << "http://h:1/cdn/" << "v1/a.7z"
                                                                 << "http://h:1/cdn/v1/a.7z";
        QTest::newRow("host alone") << "http://h:1" << "Package.json" << "http://h:1/Package.json";
        QTest::newRow("path from the root replaces the base's") << "http://h:1/cdn/" << "/other/a.7z"
                                                                << "http://h:1/other/a.7z";
        QTest::newRow("absolute address replaces the base") << "http://h:1/cdn" << "https://mirror/a.7z"
                                                            << "https://mirror/a.7z";
    }

    void contentAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, relative);
        QFETCH(QString, address);
        QCOMPARE(Platform::contentAddress(base, relative).toString(), address);
    }

    // The servers publish the document at one address, whichever way the base is written.
    void launcherVersionDocumentAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("without final slash") << "http://h:1/launcher";
        QTest::newRow("with final slash") << "http://h:1/launcher/";
    }

    void launcherVersionDocumentAddress()
    {
        QFETCH(QString, base);
        QCOMPARE(Platform::launcherVersionDocumentAddress(base).toString(),
                 QStringLiteral("http://h:1/launcher/version/version.json"));
    }

    void saveLeftoverNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("leftover");

        QTest::newRow("six mixed letters") << "configure.dll.x7Kp2Q" << true;
        QTest::newRow("six upper-case letters") << "configure.dll.QWERTY" << true;
        QTest::newRow("six digits") << "configure.dll.123456" << true;
        QTest::newRow("six lower-case letters read as a word") << "configure.dll.backup" << false;
        QTest::newRow("five letters") << "configure.dll.a1b2c" << false;
        QTest::newRow("seven letters") << "configure.dll.a1b2c3d" << false;
        QTest::newRow("no dot") << "configure.dllx7Kp2Q" << false;
        QTest::newRow("other file's save") << "other.dll.x7Kp2Q" << false;
        QTest::newRow("the file itself") << "configure.dll" << false;
        QTest::newRow("punctuation in the suffix") << "configure.dll.x7-p2Q" << false;
#ifdef Q_OS_WIN
        QTest::newRow("name in other case is the same file") << "CONFIGURE.DLL.x7Kp2Q" << true;
#else
        QTest::newRow("name in other case is another file") << "CONFIGURE.DLL.x7Kp2Q" << false;
#endif
    }

    void saveLeftoverNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, leftover);
        QCOMPARE(Platform::isSaveLeftover(name, QStringLiteral("configure.dll")), leftover);
    }

    void saveLeftoversAreListedBesideTheFile()
    {
        QTemporaryDir dir;
        for (const char *name : {"pkg.zip", "pkg.zip.Ab12Cd", ".pkg.zip.Ab12Cd", "pkg.zip.backup", "pkg.zip.zz9Yy8"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pkg.zip.Qq1Ww2"))); // a folder is no save
        QStringList found = Platform::saveLeftovers(dir.filePath(QStringLiteral("pkg.zip")));
        found.sort();
        QCOMPARE(found, (QStringList{dir.filePath(QStringLiteral("pkg.zip.Ab12Cd")),
                                     dir.filePath(QStringLiteral("pkg.zip.zz9Yy8"))}));
    }

    // The whole file, whatever the blocks it is read in; how a digest is
    // compared is Utils::IsMd5Match's table, which uses this routine.
    void fileDigest_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("several blocks") << QByteArray(100000, 'x');
        QTest::newRow("exactly one block") << QByteArray(16384, 'y');
        QTest::newRow("empty file") << QByteArray();
    }

    void fileDigest()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("package.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        QCOMPARE(Platform::fileMd5Hex(file.fileName()), md5);
        QVERIFY(Platform::fileMatchesMd5(file.fileName(), QString::fromLatin1(md5.toUpper())));
    }

    // Nothing read is no digest, and matches nothing, not even an empty expectation.
    void unreadableFileHasNoDigest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.bin";
        QTest::newRow("folder") << ".";
    }

    void unreadableFileHasNoDigest()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(Platform::fileMd5Hex(path).isEmpty());
        QVERIFY(!Platform::fileMatchesMd5(path, QString()));
        QVERIFY(!Platform::fileMatchesMd5(path, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")));
    }

    void logTextKeepsAMessageOnOneLine_data() { LogEscapeRows::add(); }

    void logTextKeepsAMessageOnOneLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, written);
        QCOMPARE(Platform::LogText::escapeControls(text), written);
    }
};

QTEST_GUILESS_MAIN(PlatformRulesTest)
#include "tst_platformrules.moc"
