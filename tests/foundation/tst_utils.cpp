#include "Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class UtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        const qint64 k = 1024;
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("just under a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << k << "1 KB";
        QTest::newRow("whole kilobytes drop the rest") << k * k + 1023 << "1024 KB";
        QTest::newRow("first megabyte text") << k * k + 1024 << "1.00 MB";
        QTest::newRow("hundred megabytes") << 100 * k * k << "100.00 MB";
        QTest::newRow("1024 MB is still megabytes") << k * k * k << "1024.00 MB";
        QTest::newRow("first gigabyte text") << k * k * k + 1024 << "1.00 GB";
        QTest::newRow("several gigabytes") << 5 * k * k * k + 512 * k * k << "5.50 GB";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Utils::FormatSize(bytes, 2), text);
    }

    void isMd5Match_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("match");
        const QByteArray data(100000, 'x'); // several read blocks
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
        QTest::newRow("lower case digest") << data << md5 << true;
        QTest::newRow("upper case digest") << data << md5.toUpper() << true;
        QTest::newRow("trailing blank") << data << md5 + " " << false;
        QTest::newRow("other content") << QByteArray("y") << md5 << false;
        QTest::newRow("empty file") << QByteArray() << QStringLiteral("d41d8cd98f00b204e9800998ecf8427e") << true;
        QTest::newRow("empty expectation") << data << QString() << false;
    }
    void isMd5Match()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        QFETCH(bool, match);
        QTemporaryDir dir;
        const QString path = dir.filePath("file.bin");
        writeFile(path, content);
        QCOMPARE(Utils::IsMd5Match(path, expected), match);
    }

    void isMd5MatchOfMissingFile()
    {
        QVERIFY(!Utils::IsMd5Match(QStringLiteral("/nonexistent/zarvek/file"), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")));
    }

    void diskSpace()
    {
        QTemporaryDir dir;
        const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(available > 0);
        QVERIFY(Utils::IsDiskSpaceEnough(0, dir.path()));
        QVERIFY(Utils::IsDiskSpaceEnough(1, dir.path()));
        QVERIFY(!Utils::IsDiskSpaceEnough(std::numeric_limits<qint64>::max(), dir.path()));
        // A path whose volume cannot be found has -1 bytes: nothing fits.
        QVERIFY(!Utils::IsDiskSpaceEnough(0, QStringLiteral("/nonexistent/zarvek/folder")));
    }

    void directorySize()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.bin"), QByteArray(100, 'a'));
        writeFile(dir.filePath("sub/b.bin"), QByteArray(250, 'b'));
        writeFile(dir.filePath("sub/deeper/c.bin"), QByteArray(7, 'c'));
        writeFile(dir.filePath(".hidden"), QByteArray(1000, 'h'));
        QCOMPARE(Utils::GetDirectorySize(dir.path()), qint64(357));
        QCOMPARE(Utils::GetDirectorySize(dir.filePath("missing")), qint64(0));
    }

    void directoryPath_data()
    {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("folder");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain") << "/opt/zarvek/ZarvekLauncher" << "/opt/zarvek";
        QTest::newRow("dots cleaned") << "/opt/zarvek/../zarvek/./bin/x" << "/opt/zarvek/bin";
        QTest::newRow("relative") << "rel/file" << QDir::cleanPath(QDir::currentPath() + "/rel");
    }
    void directoryPath()
    {
        QFETCH(QString, filePath);
        QFETCH(QString, folder);
        QCOMPARE(Utils::GetDirectoryPath(filePath), folder);
    }

    void moveDirectory()
    {
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        const QString dst = dir.filePath("new/place");
        writeFile(src + "/a.bin", "alpha");
        writeFile(src + "/.hidden-file", "hidden");
        writeFile(src + "/sub/b.bin", "beta");
        writeFile(src + "/sub/deeper/c.bin", "gamma");

        QVERIFY(Utils::MoveDirectory(src, dst));
        QVERIFY(!QFileInfo::exists(src));
        QCOMPARE(readFile(dst + "/a.bin"), QByteArray("alpha"));
        QCOMPARE(readFile(dst + "/.hidden-file"), QByteArray("hidden"));
        QCOMPARE(readFile(dst + "/sub/b.bin"), QByteArray("beta"));
        QCOMPARE(readFile(dst + "/sub/deeper/c.bin"), QByteArray("gamma"));
    }

    void moveEmptyDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("empty")));
        QVERIFY(Utils::MoveDirectory(dir.filePath("empty"), dir.filePath("target")));
        QVERIFY(QFileInfo(dir.filePath("target")).isDir());
        QVERIFY(!QFileInfo::exists(dir.filePath("empty")));
    }

    void moveDirectoryRefused_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("linkToSource"); // "out/link" leads into the source
        QTest::newRow("target is the source") << "src" << false;
        QTest::newRow("target inside the source") << "src/inner" << false;
        QTest::newRow("target deep inside the source") << "src/sub/x/y" << false;
        QTest::newRow("target named with dots") << "src/sub/../inner" << false;
        QTest::newRow("missing source") << "elsewhere" << false;
        QTest::newRow("target is a link to the source") << "out/link" << true;
        QTest::newRow("new target below a link to the source") << "out/link/moved" << true;
        QTest::newRow("new target far below a link to the source") << "out/link/a/b/c" << true;
        QTest::newRow("new target below an existing folder behind the link") << "out/link/sub/new" << true;
        QTest::newRow("dots after the link lead to the link target's parent") << "out/link/../src/new" << true;
    }
    void moveDirectoryRefused()
    {
        QFETCH(QString, target);
        QFETCH(bool, linkToSource);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        if (target != QLatin1String("elsewhere")) {
            writeFile(src + "/a.bin", "alpha");
            writeFile(src + "/sub/b.bin", "beta");
        }
        if (linkToSource) {
#ifdef Q_OS_WIN
            QSKIP("a folder link needs a junction on Windows");
#endif
            QVERIFY(QDir().mkpath(dir.filePath("out")));
            QVERIFY(QFile::link(src, dir.filePath("out/link")));
        }
        QVERIFY(!Utils::MoveDirectory(target == "elsewhere" ? dir.filePath("missing") : src,
                                      dir.filePath(target)));
        if (target != QLatin1String("elsewhere")) {
            // Nothing moved, nothing scattered.
            QCOMPARE(readFile(src + "/a.bin"), QByteArray("alpha"));
            QCOMPARE(readFile(src + "/sub/b.bin"), QByteArray("beta"));
            QCOMPARE(QDir(src).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
            QCOMPARE(QDir(src + "/sub").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);
        }
    }

    void moveThroughALinkElsewhere()
    {
#ifdef Q_OS_WIN
        QSKIP("a folder link needs a junction on Windows");
#endif
        QTemporaryDir dir;
        writeFile(dir.filePath("src/a.bin"), "alpha");
        QVERIFY(QDir().mkpath(dir.filePath("library")));
        QVERIFY(QFile::link(dir.filePath("library"), dir.filePath("out")));
        QVERIFY(Utils::MoveDirectory(dir.filePath("src"), dir.filePath("out/games/new")));
        QCOMPARE(readFile(dir.filePath("library/games/new/a.bin")), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(dir.filePath("src")));
    }

    void moveDirectoryKeepsExistingTarget()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("src/a.bin"), "new");
        writeFile(dir.filePath("dst/a.bin"), "old");
        QVERIFY(!Utils::MoveDirectory(dir.filePath("src"), dir.filePath("dst")));
        QCOMPARE(readFile(dir.filePath("dst/a.bin")), QByteArray("old"));
        QCOMPARE(readFile(dir.filePath("src/a.bin")), QByteArray("new"));
    }

    void moveDirectoryLeavesLinks()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("src/a.bin"), "alpha");
        QVERIFY(QFile::link(dir.filePath("src/a.bin"), dir.filePath("src/link")));
        // Links are neither copied nor followed, so the source cannot be removed.
        QVERIFY(!Utils::MoveDirectory(dir.filePath("src"), dir.filePath("dst")));
        QCOMPARE(readFile(dir.filePath("dst/a.bin")), QByteArray("alpha"));
        QVERIFY(QFileInfo(dir.filePath("src/link")).isSymLink());
        QVERIFY(!QFileInfo::exists(dir.filePath("dst/link")));
    }
};

QTEST_GUILESS_MAIN(UtilsTest)
#include "tst_utils.moc"
