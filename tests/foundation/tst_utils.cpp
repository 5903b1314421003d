/*
 * Checks the file helpers of Utils against real files in temporary folders: size texts, MD5
 * comparison, free space, folder sizes, parent paths and moving folders. Where a test has a _data
 * function, its rows run one by one through the test of the same name. The three small helpers
 * write a file, read it back and tell a renamed file from a copied one. The move tests share one
 * pattern: build a source tree, call the move, then look at both ends, since a refused or failed
 * move has to leave the source whole.
 */
#include "Utils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QLocalServer>
#include <QtTest>

#include <sys/stat.h>

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    // QFile::open creates no folders, so the parents are made first. That lets a test name a file
    // such as "sub/deeper/c.bin" directly.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// The file's identity on its volume, which a rename keeps and a copy does not.
quint64 inode(const QString &path)
{
    struct stat info;
    // A path that cannot be examined gives 0. stat follows symbolic links, so the number is that
    // of the file a link leads to.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like an empty one. The tests therefore
    // compare against non-empty content to prove that a file is there.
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
        // The type is qint64 so that the products below are computed in 64 bits: 5 * k * k * k is
        // 5368709120, which does not fit a 32-bit int.
        const qint64 k = 1024;
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("just under a kilobyte") << qint64(1023) << "1023 B";
        QTest::newRow("one kilobyte") << k << "1 KB";
        // The unit changes only when the whole kilobytes exceed 1024. Here 1049599 / 1024 is cut
        // to 1024, so the text stays in KB; one byte more makes 1025 KB, which shows as 1.00 MB.
        QTest::newRow("whole kilobytes drop the rest") << k * k + 1023 << "1024 KB";
        QTest::newRow("first megabyte text") << k * k + 1024 << "1.00 MB";
        QTest::newRow("hundred megabytes") << 100 * k * k << "100.00 MB";
        // The same rule holds one step up: exactly 1024 MB is still shown in MB, and the row below
        // needs only 1024 bytes more to change to GB.
        QTest::newRow("1024 MB is still megabytes") << k * k * k << "1024.00 MB";
        QTest::newRow("first gigabyte text") << k * k * k + 1024 << "1.00 GB";
        // 5 * 1024 + 512 is 5632 MB, and 5632 / 1024 gives 5.50.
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
        // Letter case is ignored but nothing is trimmed: a digest followed by a blank counts as a
        // different one.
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
        // The expected digest is the one the empty file matches above. A missing file that was
        // hashed as zero bytes would pass as a match here.
        QVERIFY(!Utils::IsMd5Match(QStringLiteral("/nonexistent/zarvek/file"), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")));
    }

    void diskSpace()
    {
        QTemporaryDir dir;
        const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(available > 0);
        QVERIFY(Utils::IsDiskSpaceEnough(0, dir.path()));
        QVERIFY(Utils::IsDiskSpaceEnough(1, dir.path()));
        // The largest qint64 is about 9.2 * 10^18 bytes, a request beyond the free space of any
        // volume the test runs on.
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
        // 100 + 250 + 7 is 357: files at every depth count, while the 1000 bytes of the hidden
        // file do not.
        QCOMPARE(Utils::GetDirectorySize(dir.path()), qint64(357));
        QCOMPARE(Utils::GetDirectorySize(dir.filePath("missing")), qint64(0));
    }

    void directoryPath_data()
    {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("folder");
        // An empty path has to stay empty. Made absolute like the relative row, it would turn into
        // a folder based on the current directory.
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("plain") << "/opt/zarvek/ZarvekLauncher" << "/opt/zarvek";
        QTest::newRow("dots cleaned") << "/opt/zarvek/../zarvek/./bin/x" << "/opt/zarvek/bin";
        // A relative path is resolved against the current directory, which differs from run to
        // run, so the expected folder is computed here.
        QTest::newRow("relative") << "rel/file" << QDir::cleanPath(QDir::currentPath() + "/rel");
    }
    void directoryPath()
    {
        QFETCH(QString, filePath);
        QFETCH(QString, folder);
        QCOMPARE(Utils::GetDirectoryPath(filePath), folder);
    }

    void moveDirectory_data()
    {
        QTest::addColumn<bool>("byCopy"); // the way across volumes
        QTest::newRow("on one volume") << false;
        QTest::newRow("across volumes") << true;
    }
    void moveDirectory()
    {
        QFETCH(bool, byCopy);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        const QString dst = dir.filePath("new/place");
        writeFile(src + "/a.bin", "alpha");
        writeFile(src + "/.hidden-file", "hidden");
        writeFile(src + "/.hidden-folder/h.bin", "deep hidden");
        writeFile(src + "/sub/b.bin", "beta");
        writeFile(src + "/sub/deeper/c.bin", "gamma");
        writeFile(src + "/run.sh", "#!/bin/sh\n");
        // The execute bit is added to the permissions the file already has. A copy that carried
        // over only the content would lose it, which the isExecutable check below catches.
        QVERIFY(QFile::setPermissions(src + "/run.sh", QFile::permissions(src + "/run.sh") | QFile::ExeOwner));
        // The link target is relative, so it is looked up beside the link and still leads to a.bin
        // after the move. An absolute target would point into the source folder, which is gone by
        // then.
        QVERIFY(QFile::link("a.bin", src + "/link"));
        // Taken before the move, because the source path no longer exists afterwards.
        const quint64 identity = inode(src + "/sub/deeper/c.bin");

        // Both folders lie in the same temporary folder, so the copying way is called directly
        // instead of relying on a second volume being present.
        QVERIFY(byCopy ? Utils::MoveDirectoryByCopy(src, dst) : Utils::MoveDirectory(src, dst));
        QVERIFY(!QFileInfo::exists(src));
        QCOMPARE(readFile(dst + "/a.bin"), QByteArray("alpha"));
        QCOMPARE(readFile(dst + "/.hidden-file"), QByteArray("hidden"));
        QCOMPARE(readFile(dst + "/.hidden-folder/h.bin"), QByteArray("deep hidden"));
        QCOMPARE(readFile(dst + "/sub/b.bin"), QByteArray("beta"));
        QCOMPARE(readFile(dst + "/sub/deeper/c.bin"), QByteArray("gamma"));
        QVERIFY(QFileInfo(dst + "/run.sh").isExecutable());
        // Reading through the link is not enough to show that it survived: a copy that followed it
        // would leave a plain file with the same content.
        QVERIFY(QFileInfo(dst + "/link").isSymLink());
        QCOMPARE(readFile(dst + "/link"), QByteArray("alpha"));
        // Nothing of the staging is left beside the destination.
        QCOMPARE(QDir(dir.filePath("new")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"place"});
#ifndef Q_OS_WIN
        // On one volume the folder is renamed, not copied: its files keep their identity.
        QCOMPARE(inode(dst + "/sub/deeper/c.bin") == identity, !byCopy);
#endif
    }

    void moveEmptyDirectory()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("empty")));
        // With no files to carry over, the move has to produce the target folder itself.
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
        // Cleaned, this is "src/inner", so the target has to be normalised before it is compared
        // with the source.
        QTest::newRow("target named with dots") << "src/sub/../inner" << false;
        // The word "elsewhere" also serves as the marker for this row: the test then creates no
        // source files and passes a source path that does not exist.
        QTest::newRow("missing source") << "elsewhere" << false;
        QTest::newRow("target is a link to the source") << "out/link" << true;
        QTest::newRow("new target below a link to the source") << "out/link/moved" << true;
        // None of a, b and c exists, so the full path cannot be resolved as it stands. The nearest
        // existing part, "out/link", has to be resolved first, which gives "src/a/b/c".
        QTest::newRow("new target far below a link to the source") << "out/link/a/b/c" << true;
        QTest::newRow("new target below an existing folder behind the link") << "out/link/sub/new" << true;
        // Cleaning the text alone gives "out/src/new", which looks harmless. The file system
        // follows the link first, so ".." is the parent of src and the target is really "src/new".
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
            // The two entries are a.bin and sub. A target folder such as "inner" or "moved"
            // created before the refusal would make it three.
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
        // Only links back into the source are refused. This one leads to another folder, so the
        // missing "games" is created below "library" and the move goes ahead.
        QVERIFY(Utils::MoveDirectory(dir.filePath("src"), dir.filePath("out/games/new")));
        QCOMPARE(readFile(dir.filePath("library/games/new/a.bin")), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(dir.filePath("src")));
    }

    void moveIntoAnExistingDestination_data()
    {
        QTest::addColumn<QString>("existing"); // what the destination is: "file", "folder" or "empty folder"
        QTest::addColumn<bool>("moved");
        QTest::newRow("a folder holding a file of the same name is refused") << "folder" << false;
        QTest::newRow("a file in the destination's place is refused") << "file" << false;
        QTest::newRow("an empty folder gives way") << "empty folder" << true;
    }
    void moveIntoAnExistingDestination()
    {
        QFETCH(QString, existing);
        QFETCH(bool, moved);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        const QString dst = dir.filePath("dst");
        // Three files are used so that a clash on b.bin could strike a file-by-file move after
        // another file had already gone across.
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            writeFile(src + "/" + name, "new");
        if (existing == QLatin1String("folder"))
            writeFile(dst + "/b.bin", "old");
        else if (existing == QLatin1String("file"))
            writeFile(dst, "old");
        else
            QVERIFY(QDir().mkpath(dst));

        QCOMPARE(Utils::MoveDirectory(src, dst), moved);
        // All or nothing: no file of the source is split from the others.
        for (const char *name : {"a.bin", "b.bin", "c.bin"})
            QCOMPARE(readFile((moved ? dst : src) + "/" + name), QByteArray("new"));
        QCOMPARE(QFileInfo::exists(src), !moved);
        if (existing == QLatin1String("folder")) {
            QCOMPARE(readFile(dst + "/b.bin"), QByteArray("old"));
            // The old folder still lists b.bin alone, so neither a.bin nor c.bin was merged into
            // it.
            QCOMPARE(QDir(dst).entryList(QDir::Files), QStringList{"b.bin"});
        } else if (existing == QLatin1String("file")) {
            QCOMPARE(readFile(dst), QByteArray("old"));
        }
    }

    // A copy that fails half-way (here on a socket, which no file copy reads)
    // leaves the source as it was and nothing at or beside the destination.
    void moveByCopyThatFailsLosesNothing()
    {
#ifdef Q_OS_WIN
        QSKIP("no sockets in the file system on Windows");
#endif
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        writeFile(src + "/a.bin", "alpha");
        writeFile(src + "/sub/b.bin", "beta");
        QLocalServer socket;
        socket.setSocketOptions(QLocalServer::UserAccessOption);
        // The socket is created inside the source tree next to b.bin, so the copy meets an entry
        // it cannot read among ordinary files.
        QVERIFY(socket.listen(src + "/sub/zz.socket"));

        QVERIFY(!Utils::MoveDirectoryByCopy(src, dir.filePath("out/dst")));
        QCOMPARE(readFile(src + "/a.bin"), QByteArray("alpha"));
        QCOMPARE(readFile(src + "/sub/b.bin"), QByteArray("beta"));
        QVERIFY(QFileInfo::exists(src + "/sub/zz.socket"));
        // QDir lists sockets only when System is in the filter, so a leftover of that kind would
        // be missed without it. The check also holds if "out" was never created.
        QVERIFY(QDir(dir.filePath("out")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
};

QTEST_GUILESS_MAIN(UtilsTest)
#include "tst_utils.moc"
