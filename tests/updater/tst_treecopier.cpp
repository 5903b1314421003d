/*
 * Checks that a package unpacked into one folder is copied over a launcher's folder either wholly
 * or not at all. Each test builds an "unpacked" and a "launcher" tree under a fresh temporary
 * root, runs one TreeCopier from the first to the second, and compares the result with an expected
 * map or with a snapshot taken before. A third folder, "outside", shows whether a link was
 * followed out of the two trees. Files that are still in use are simulated by a file-operations
 * object that fails chosen replacements and records the waits instead of sleeping.
 */
#include "TreeCopier.h"
#include "UpdaterFixture.h"

#include <QtTest>

#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace {

// The real file system, except that the named targets are "still in use" for
// a number of replacement attempts (-1: for good), and waits are only counted.
class FilesInUse : public Platform::FileOperations
{
public:
    QMap<QString, int> busyAttempts; // target file name -> attempts that fail
    // Milliseconds of each wait asked for, in order. Nothing sleeps, so a row that stands for
    // three seconds of waiting finishes at once.
    QList<int> pauses;
    // Counts each try to put a staged file onto a named target, the one that finally succeeds
    // included.
    int attempts = 0;

    // Only moves from a staged file onto a listed name can fail; any other replacement goes
    // straight through. With a count of 1 the first try lowers it to 0 and fails, and the second
    // finds 0 and is done for real. A count of -1 is never lowered, so each try fails.
    bool replace(const QString &from, const QString &to, QString *error) override
    {
        const QString name = QFileInfo(to).fileName();
        if (from.endsWith(Platform::CopyJournal::stagedSuffix()) && busyAttempts.contains(name)) {
            ++attempts;
            // Taken by reference, so that lowering the count lasts until the next attempt.
            int &left = busyAttempts[name];
            if (left != 0) {
                if (left > 0)
                    --left;
                // The caller may pass no place for the error text.
                if (error)
                    *error = QStringLiteral("in use");
                return false;
            }
        }
        return system().replace(from, to, error);
    }
    bool remove(const QString &path) override { return system().remove(path); }
    bool keepCopy(const QString &path, const QString &copyPath) override { return system().keepCopy(path, copyPath); }
    bool makeFolder(const QString &path) override { return system().makeFolder(path); }
    void pause(int milliseconds) override { pauses.append(milliseconds); }
};

// These three only shorten the calls to LauncherFolder, so that this test and the updater's own
// test read and compare folders in the same way.
void writeFile(const QString &path, const QByteArray &content) { LauncherFolder::writeFile(path, content); }
QByteArray readFile(const QString &path) { return LauncherFolder::readFile(path); }
QMap<QString, QByteArray> snapshot(const QString &root) { return LauncherFolder::snapshotOf(root); }

} // namespace

class TestTreeCopier : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each row of a table, so no row sees the files of another.
    void init();
    void copiesTheWholeTreeOverTheLauncher();
    void configurationFileIsNeverReplaced_data();
    void configurationFileIsNeverReplaced();
    void linksInThePackageAreSkipped();
    void failedCopyLeavesTheOldLauncherWhole_data();
    void failedCopyLeavesTheOldLauncherWhole();
    void programsAreExecutableAfterTheCopy();
    void replacedFileIsANewFileNotRewrittenInPlace();
    void fileStillInUseIsRetriedBeforeRollingBack_data();
    void fileStillInUseIsRetriedBeforeRollingBack();

private:
    // The three folders are siblings below one root, so a file written through a link to outside()
    // lands in neither of the compared trees.
    QString source() const { return m_root->path() + QStringLiteral("/unpacked"); }
    QString target() const { return m_root->path() + QStringLiteral("/launcher"); }
    QString outside() const { return m_root->path() + QStringLiteral("/outside"); }

    // Assigning a new folder in init() destroys the earlier one, which deletes its content.
    std::unique_ptr<QTemporaryDir> m_root;
};

void TestTreeCopier::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    QVERIFY(QDir().mkpath(source()));
    QVERIFY(QDir().mkpath(target()));
    QVERIFY(QDir().mkpath(outside()));
}

void TestTreeCopier::copiesTheWholeTreeOverTheLauncher()
{
    writeFile(source() + "/ZarvekLauncher", "new launcher");
    writeFile(source() + "/lib/core.so", "new core");
    writeFile(source() + "/lib/plugins/deep/p.so", "new plugin");
    writeFile(target() + "/ZarvekLauncher", "old launcher");
    writeFile(target() + "/lib/core.so", "old core");
    // The copy merges into the launcher's folder and does not mirror the package: files the
    // package lacks must survive, inside a shared subfolder as well as at the top.
    writeFile(target() + "/lib/old-only.so", "kept because the package lacks it");
    writeFile(target() + "/game.dat", "not in the package");

    TreeCopier copier(source(), target());
    QVERIFY2(copier.copy(), qPrintable(copier.errorText()));
    // Only files count: the package has three, and the folders lib, lib/plugins and
    // lib/plugins/deep are not added.
    QCOMPARE(copier.copiedFileCount(), 3);

    // A snapshot lists folders as entries too. Comparing the whole map also catches staged or
    // backup files left behind, which checks of single files would miss.
    QMap<QString, QByteArray> expected;
    expected.insert("ZarvekLauncher", "new launcher");
    expected.insert("lib", "<folder>");
    expected.insert("lib/core.so", "new core");
    expected.insert("lib/old-only.so", "kept because the package lacks it");
    expected.insert("lib/plugins", "<folder>");
    expected.insert("lib/plugins/deep", "<folder>");
    expected.insert("lib/plugins/deep/p.so", "new plugin");
    expected.insert("game.dat", "not in the package");
    QCOMPARE(snapshot(target()), expected);
}

void TestTreeCopier::configurationFileIsNeverReplaced_data()
{
    QTest::addColumn<QString>("packagePath");
    QTest::addColumn<QString>("launcherPath");
    QTest::addColumn<bool>("launcherHasOne");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("an existing configure.dll keeps its content")
        << "configure.dll" << "configure.dll" << true << QByteArray("player settings");
    // The name is kept only where the launcher already has such a file; a first installation still
    // gets the package's default.
    QTest::newRow("a missing configure.dll is placed from the package")
        << "configure.dll" << "configure.dll" << false << QByteArray("package default");
    // The rule goes by the file name in whatever folder it lies, not by the path from the top.
    QTest::newRow("an existing configure.dll in a subfolder keeps its content")
        << "cfg/configure.dll" << "cfg/configure.dll" << true << QByteArray("player settings");
#ifdef Q_OS_WIN
    QTest::newRow("a configure.dll in other capitals is the same file and kept")
        << "CONFIGURE.DLL" << "configure.dll" << true << QByteArray("player settings");
#endif
}

void TestTreeCopier::configurationFileIsNeverReplaced()
{
    QFETCH(QString, packagePath);
    QFETCH(QString, launcherPath);
    QFETCH(bool, launcherHasOne);
    QFETCH(QByteArray, expected);

    writeFile(source() + "/" + packagePath, "package default");
    writeFile(source() + "/other.txt", "new");
    if (launcherHasOne)
        writeFile(target() + "/" + launcherPath, "player settings");

    TreeCopier copier(source(), target());
    // Must be set before copy(), as the name decides which files are left out of the replacement.
    copier.setKeptFileName("configure.dll");
    QVERIFY2(copier.copy(), qPrintable(copier.errorText()));
    QCOMPARE(readFile(target() + "/" + launcherPath), expected);
    // Shows that the copy really ran; without it, a copier that did nothing would pass the rows
    // that keep the old content.
    QCOMPARE(readFile(target() + "/other.txt"), QByteArray("new"));
}

void TestTreeCopier::linksInThePackageAreSkipped()
{
    writeFile(outside() + "/secret.txt", "outside");
    writeFile(source() + "/plain.txt", "new");
    // A link to a file, one to a folder and one back to the package's own root. Following the last
    // would descend without end.
    QVERIFY(QFile::link(outside() + "/secret.txt", source() + "/file-link.txt"));
    QVERIFY(QFile::link(outside(), source() + "/folder-link"));
    QVERIFY(QFile::link(source(), source() + "/loop"));

    TreeCopier copier(source(), target());
    QVERIFY2(copier.copy(), qPrintable(copier.errorText()));

    QMap<QString, QByteArray> expected;
    expected.insert("plain.txt", "new");
    QCOMPARE(snapshot(target()), expected);
    // Just secret.txt: nothing was written through the links.
    QCOMPARE(snapshot(outside()).size(), 1);
}

void TestTreeCopier::failedCopyLeavesTheOldLauncherWhole_data()
{
    QTest::addColumn<QString>("obstacle");

    // Each obstacle stops the copy after other files were already written.
    QTest::newRow("a folder where the package has a file") << "folder-in-the-way";
    QTest::newRow("a file where the package has a folder") << "file-in-the-way";
    QTest::newRow("a launcher folder that links outside") << "link-outside";
    QTest::newRow("a folder that cannot be written") << "unwritable";
    QTest::newRow("an entry named like the folder a package is unpacked into") << "unpacking-folder-name";
}

void TestTreeCopier::failedCopyLeavesTheOldLauncherWhole()
{
    QFETCH(QString, obstacle);

    // The part common to all rows has a file to replace, a file in a folder yet to be made, and
    // another file to replace. A rollback therefore has both old contents to restore and new
    // folders to remove.
    writeFile(source() + "/ZarvekLauncher", "new launcher");
    writeFile(source() + "/a/new-folder/file.txt", "new file in a new folder");
    writeFile(source() + "/b.txt", "new b");
    writeFile(target() + "/ZarvekLauncher", "old launcher");
    writeFile(target() + "/b.txt", "old b");
    writeFile(target() + "/configure.dll", "settings");

    if (obstacle == "folder-in-the-way") {
        writeFile(source() + "/zz.dat", "new data");
        // Makes zz.dat a folder in the launcher where the package has a file of that name.
        writeFile(target() + "/zz.dat/inner.txt", "old inner");
    } else if (obstacle == "file-in-the-way") {
        writeFile(source() + "/zz/x.so", "new x");
        writeFile(target() + "/zz", "old plain file");
    } else if (obstacle == "link-outside") {
        writeFile(source() + "/zz/x.so", "new x");
        // Following this link would write x.so into the outside folder, which the check at the end
        // expects to be empty.
        QVERIFY(QFile::link(outside(), target() + "/zz"));
    } else if (obstacle == "unpacking-folder-name") {
        writeFile(source() + "/" + Platform::CopyJournal::newExtractFolderName() + "/x.so", "new x");
    } else if (obstacle == "unwritable") {
#ifdef Q_OS_WIN
        QSKIP("folder modes do not stop writes on Windows");
#else
        // The superuser is not bound by folder modes, so the obstacle would not stop the copy and
        // the row would fail for the wrong reason.
        if (geteuid() == 0)
            QSKIP("the superuser writes into read-only folders");
#endif
        writeFile(source() + "/zz/x.so", "new x");
        writeFile(target() + "/zz/x.so", "old x");
        // Read and execute without write lets the folder be entered and listed, but no entry in it
        // can be created or renamed.
        QVERIFY(QFile::setPermissions(target() + "/zz", QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }

    // Taken after the obstacle is in place, because the obstacle belongs to the state that must
    // come back.
    const QMap<QString, QByteArray> before = snapshot(target());
    TreeCopier copier(source(), target());
    copier.setKeptFileName("configure.dll");
    QVERIFY(!copier.copy());
    QVERIFY(!copier.errorText().isEmpty());
    // Equality also demands that a/new-folder is gone again and that no staged file or journal is
    // left.
    QCOMPARE(snapshot(target()), before);
    QVERIFY(snapshot(outside()).isEmpty());

    // Gives back write access so that the temporary folder can be deleted. The result is ignored,
    // since most rows have no zz in the launcher.
    QFile::setPermissions(target() + "/zz", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestTreeCopier::programsAreExecutableAfterTheCopy()
{
#ifdef Q_OS_WIN
    QSKIP("Windows has no executable mode");
#endif
    // Mode 0644: the package's files carry no execute bit, so one found after the copy was set by
    // the copier.
    const QFileDevice::Permissions plain = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                           | QFileDevice::ReadOther;
    for (const QString &name : QStringList{"ZarvekLauncher", "Upvane", "readme.txt"}) {
        writeFile(source() + "/" + name, "content");
        QVERIFY(QFile::setPermissions(source() + "/" + name, plain));
    }
    writeFile(source() + "/tools/helper", "new helper");
    QVERIFY(QFile::setPermissions(source() + "/tools/helper", plain));
    writeFile(target() + "/tools/helper", "old helper");
    // The old helper is executable though its package copy is not, and it is not named in
    // setExecutablePaths below.
    QVERIFY(QFile::setPermissions(target() + "/tools/helper", plain | QFileDevice::ExeOwner));

    TreeCopier copier(source(), target());
    // Paths are given relative to the root of the tree, as the files lie in the package.
    copier.setExecutablePaths({"ZarvekLauncher", "Upvane"});
    QVERIFY2(copier.copy(), qPrintable(copier.errorText()));

    // A program that was executable stays so when replaced.
    QVERIFY(QFile::permissions(target() + "/tools/helper").testFlag(QFileDevice::ExeOwner));
    QCOMPARE(readFile(target() + "/tools/helper"), QByteArray("new helper"));

    QVERIFY(QFileInfo(target() + "/ZarvekLauncher").isExecutable());
    QVERIFY(QFileInfo(target() + "/Upvane").isExecutable());
    // The bit is set for others too, not just for the owner, so users who did not install the
    // launcher can start it.
    QVERIFY(QFile::permissions(target() + "/Upvane").testFlag(QFileDevice::ExeOther));
    QVERIFY(!QFileInfo(target() + "/readme.txt").isExecutable());
}

void TestTreeCopier::replacedFileIsANewFileNotRewrittenInPlace()
{
#ifdef Q_OS_WIN
    QSKIP("a running program on Windows cannot be replaced at all");
#endif
    // On POSIX systems a rename over a file leaves the old content alive for whoever has it open,
    // while writing into the file would change it under a running program.
    writeFile(source() + "/Upvane_temp", "new updater");
    writeFile(target() + "/Upvane_temp", "running updater");
    // An open handle stands for the running program's mapped file.
    QFile running(target() + "/Upvane_temp");
    QVERIFY(running.open(QIODevice::ReadOnly));

    TreeCopier copier(source(), target());
    QVERIFY2(copier.copy(), qPrintable(copier.errorText()));

    // Read only after the copy: the open handle must still yield the old bytes, while the path
    // already leads to the new ones.
    QCOMPARE(running.readAll(), QByteArray("running updater"));
    QCOMPARE(readFile(target() + "/Upvane_temp"), QByteArray("new updater"));
}

void TestTreeCopier::fileStillInUseIsRetriedBeforeRollingBack_data()
{
    QTest::addColumn<int>("busyAttempts");
    QTest::addColumn<bool>("copied");
    QTest::addColumn<QList<int>>("pauses");

    QTest::newRow("a file let go after one attempt is replaced") << 1 << true << QList<int>{200};
    // Four failures are followed by waits of 200, 400, 800 and 1600 ms, 3000 ms together, each
    // twice the one before. The fifth attempt is the last and succeeds here; in the next row it
    // fails as well, with no further wait.
    QTest::newRow("a file let go at the last attempt is replaced") << 4 << true << QList<int>{200, 400, 800, 1600};
    QTest::newRow("a file held for good rolls the copy back after three seconds")
        << -1 << false << QList<int>{200, 400, 800, 1600};
}

void TestTreeCopier::fileStillInUseIsRetriedBeforeRollingBack()
{
    QFETCH(int, busyAttempts);
    QFETCH(bool, copied);
    QFETCH(QList<int>, pauses);

    writeFile(source() + "/a.txt", "new a");
    writeFile(source() + "/ZarvekLauncher", "new launcher");
    writeFile(source() + "/z/new.txt", "new z");
    writeFile(target() + "/a.txt", "old a");
    writeFile(target() + "/ZarvekLauncher", "old launcher");
    const QMap<QString, QByteArray> before = snapshot(target());

    // Declared before the copier, so it outlives the copier that is given its address.
    FilesInUse files;
    // Replaced after a.txt, so a rollback must put a.txt back too.
    files.busyAttempts.insert("ZarvekLauncher", busyAttempts);
    TreeCopier copier(source(), target());
    copier.setFileOperations(&files);
    QCOMPARE(copier.copy(), copied);

    QCOMPARE(files.pauses, pauses);
    // Each wait lies between two attempts, so there is one attempt more than there are waits, in
    // the rows that fail too.
    QCOMPARE(files.attempts, pauses.size() + 1);
    if (copied) {
        QCOMPARE(readFile(target() + "/ZarvekLauncher"), QByteArray("new launcher"));
        QCOMPARE(readFile(target() + "/a.txt"), QByteArray("new a"));
        QCOMPARE(readFile(target() + "/z/new.txt"), QByteArray("new z"));
        // The four are a.txt, ZarvekLauncher, the folder z and z/new.txt, so nothing temporary
        // remains.
        QCOMPARE(snapshot(target()).size(), 4);
    } else {
        // The text that the failing replacement handed out must reach the user of the copier.
        QVERIFY2(copier.errorText().contains("in use"), qPrintable(copier.errorText()));
        QCOMPARE(snapshot(target()), before);
    }
}

QTEST_GUILESS_MAIN(TestTreeCopier)
#include "tst_treecopier.moc"
