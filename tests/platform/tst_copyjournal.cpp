// What the recovery of an interrupted update follows of what a journal names.
#include "platform/CopyJournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Creates missing parent folders and replaces an existing file. A failed mkpath needs no check of
// its own, since opening the file then fails, and a short write is caught by comparing byte
// counts.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// The first test fixes which names count as the updater's own unpacking folders. The second writes
// a journal naming some path, runs the recovery and checks that a folder is deleted only if it has
// such a name and lies directly in the launcher's folder.
class CopyJournalTest : public QObject
{
    Q_OBJECT

private slots:
    void unpackingFolderNames_data();
    void unpackingFolderNames();
    void recoveryRemovesOnlyItsOwnUnpackingFolder_data();
    void recoveryRemovesOnlyItsOwnUnpackingFolder();
};

void CopyJournalTest::unpackingFolderNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isOwn");

    // The digits are 0 to 9 and a to f in lower case, exactly sixteen of them; the rows below each
    // break one part of that shape.
    QTest::newRow("the prefix and sixteen hexadecimal digits") << "Upvane-0123456789abcdef" << true;
    QTest::newRow("the prefix alone") << "Upvane-" << false;
    QTest::newRow("a word after the prefix") << "Upvane-interrupted" << false;
    QTest::newRow("fifteen digits") << "Upvane-0123456789abcde" << false;
    QTest::newRow("seventeen digits") << "Upvane-0123456789abcdef0" << false;
    QTest::newRow("upper-case digits") << "Upvane-0123456789ABCDEF" << false;
    QTest::newRow("a digit past f") << "Upvane-0123456789abcdeg" << false;
    QTest::newRow("the prefix in other capitals") << "upvane-0123456789abcdef" << false;
    // The name must match as a whole. A match on the beginning alone would accept a path that
    // leads further down.
    QTest::newRow("a folder inside it") << "Upvane-0123456789abcdef/x" << false;
}

void CopyJournalTest::unpackingFolderNames()
{
    QFETCH(QString, name);
    QFETCH(bool, isOwn);
    QCOMPARE(Platform::CopyJournal::isExtractFolderName(name), isOwn);
    // Every name the updater makes has the shape, and no two are alike.
    const QString made = Platform::CopyJournal::newExtractFolderName();
    QVERIFY2(Platform::CopyJournal::isExtractFolderName(made), qPrintable(made));
    // Two calls in a row must differ, so that one update does not unpack into the folder of
    // another. Sixteen hexadecimal digits leave room for 2^64 names.
    QVERIFY(made != Platform::CopyJournal::newExtractFolderName());
}

void CopyJournalTest::recoveryRemovesOnlyItsOwnUnpackingFolder_data()
{
    QTest::addColumn<QString>("extractDir"); // {dir} the launcher's folder, {name} a name the updater makes
    QTest::addColumn<bool>("linkOutside");   // the entry there is a link to a folder outside
    QTest::addColumn<bool>("removed");

    QTest::newRow("its own unpacking folder in the launcher's folder is removed") << "{dir}/{name}" << false << true;
#ifndef Q_OS_WIN // QFile::link makes a shortcut there, not a link
    // Deleting must take away the link itself and not follow it; otherwise the files of the folder
    // outside would be lost.
    QTest::newRow("a link in its place is removed, and what it leads to stays") << "{dir}/{name}" << true << true;
#endif
    QTest::newRow("a folder of that name outside the launcher's folder stays") << "{root}/outside/{name}" << false
                                                                               << false;
    // The text starts with the launcher's folder and ends in a valid name, but it resolves to the
    // parent. Comparing only the beginning of the path would accept it.
    QTest::newRow("a folder of that name beside the launcher's folder, through dot-dot, stays")
        << "{dir}/../{name}" << false << false;
    QTest::newRow("a folder of that name in a folder of the launcher stays") << "{dir}/lib/{name}" << false << false;
    QTest::newRow("a look-alike name with a word after the prefix stays") << "{dir}/Upvane-interrupted" << false
                                                                          << false;
    QTest::newRow("a look-alike name with one digit too few stays") << "{dir}/Upvane-0123456789abcde" << false << false;
    QTest::newRow("a look-alike name with upper-case digits stays") << "{dir}/Upvane-0123456789ABCDEF" << false
                                                                    << false;
    QTest::newRow("a look-alike name with a suffix stays") << "{dir}/{name}.old" << false << false;
    // Following this entry would delete the installed launcher along with the unpacked file.
    QTest::newRow("the launcher's folder itself stays") << "{dir}" << false << false;
    QTest::newRow("a relative path stays") << "{name}" << false << false;
}

void CopyJournalTest::recoveryRemovesOnlyItsOwnUnpackingFolder()
{
    QFETCH(QString, extractDir);
    QFETCH(bool, linkOutside);
    QFETCH(bool, removed);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path() + QStringLiteral("/Zarvek Launcher");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(writeFile(dir + "/ZarvekLauncher", "the launcher"));
    // A new name is made for each row, so the rows with {name} test the updater's real naming and
    // not a copied sample.
    extractDir.replace("{root}", root.path());
    extractDir.replace("{dir}", dir);
    extractDir.replace("{name}", Platform::CopyJournal::newExtractFolderName());

    // The folder a journal names, with content; or a link there to a folder outside.
    const QString named = QDir(dir).absoluteFilePath(extractDir);
    const QString victim = root.path() + QStringLiteral("/victim");
    if (linkOutside) {
        QVERIFY(writeFile(victim + "/precious.txt", "precious"));
        QVERIFY(QFile::link(victim, named));
    } else {
        QVERIFY(writeFile(named + "/unpacked.txt", "unpacked"));
    }
    // A relative path would be read against the working folder: let it be the launcher's.
    const QString workingDir = QDir::currentPath();
    // Makes the relative row a real test: from this working folder the bare name does point to an
    // existing folder with a valid name, and it must still stay.
    QVERIFY(QDir::setCurrent(dir));

    Platform::CopyJournal journal(dir);
    // The journal gets the path as the row writes it, unresolved, so the recovery itself has to
    // deal with dot-dot and relative paths.
    journal.extractDir = extractDir;
    QVERIFY(journal.save());
    const bool recovered = Platform::recoverInterruptedCopy(dir);
    // Restored before the outcome is checked, because a failing QVERIFY returns at once and would
    // leave later rows in a folder that root deletes.
    QVERIFY(QDir::setCurrent(workingDir));

    QVERIFY(recovered);
    // The journal is gone in every row. A path that is not followed does not make the recovery
    // fail or keep the journal for another try.
    QVERIFY(!journal.exists());
    const QFileInfo entry(named);
    // exists() follows links and is false for one whose target is gone, so isSymLink() is needed
    // to notice a link that was left behind.
    QCOMPARE(entry.exists() || entry.isSymLink(), !removed);
    // "precious" is 8 bytes long, and a missing file has size 0, so the size shows that the file
    // is there and whole.
    if (linkOutside)
        QCOMPARE(QFile(victim + "/precious.txt").size(), qint64(8));
    else if (!removed)
        QVERIFY(QFile::exists(named + "/unpacked.txt"));
    QVERIFY(QFile::exists(dir + "/ZarvekLauncher"));
}

QTEST_GUILESS_MAIN(CopyJournalTest)
#include "tst_copyjournal.moc"
