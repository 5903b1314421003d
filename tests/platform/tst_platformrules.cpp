// The rules both programs share, one table each: content-server addresses,
// plain file names and the last segment of a path, the names a save leaves
// behind, whole-file digests, where a log lies and the text of a log line. The
// callers' tests keep only the rows that show they use the rule.
#include "platform/ContentAddress.h"
#include "platform/FileDigest.h"
#include "platform/FileNames.h"
#include "platform/FileOperations.h"
#include "platform/LogFile.h"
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
    // Qt Test calls the slot ending in _data first and then runs its namesake once for each row;
    // QFETCH finds a value by column name and type, so the strings and types in both slots must
    // agree.
    void contentAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("address");

        // Plain URL resolution would drop "cdn" here, as no slash follows it, and give the path
        // "/v1/a.7z". The rule keeps the folder, so a base may be written either way.
        QTest::newRow("base without final slash is a folder") << "http://h:1/cdn" << "v1/a.7z" << "http://h:1/cdn/v1/a.7z";
        QTest::newRow("base with final slash gets no second one") << "http://h:1/cdn/" << "v1/a.7z"
                                                                 << "http://h:1/cdn/v1/a.7z";
        QTest::newRow("host alone") << "http://h:1" << "Package.json" << "http://h:1/Package.json";
        QTest::newRow("path from the root replaces the base's") << "http://h:1/cdn/" << "/other/a.7z"
                                                                << "http://h:1/other/a.7z";
        // An address with its own scheme wins whole, host included, so the result can lie on
        // another server than the base.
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

    // Every server-supplied file name is joined to a folder with this rule: a
    // name must stay one file directly inside it, on every system.
    void plainFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("plain");

        QTest::newRow("an archive name is plain") << "ZarvekLauncher_v12.zip" << true;
        QTest::newRow("blanks inside are plain") << "launcher package 12.zip" << true;
        QTest::newRow("several dots are plain") << "game.7z.001" << true;
        QTest::newRow("a hidden file's name is plain") << ".profile" << true;
        QTest::newRow("a name like a switch is plain") << "-sdel.zip" << true;
        // Device names count by the stem before the dot: "aux.7z" is refused below for its stem
        // "aux", while "console" merely begins with "con".
        QTest::newRow("a device name inside a longer stem is plain") << "console.7z" << true;

        QTest::newRow("an empty name is not") << "" << false;
        QTest::newRow("the current folder is not") << "." << false;
        QTest::newRow("the parent folder is not") << ".." << false;
        QTest::newRow("a slash is not") << "a/b.7z" << false;
        QTest::newRow("a parent by slash is not") << "../pkg.zip" << false;
        QTest::newRow("a parent by backslash is not") << "..\\pkg.zip" << false;
        // On Windows this means a file in the current folder of drive C, so joining it to a folder
        // would not keep it there.
        QTest::newRow("a drive-relative name is not") << "C:evil.7z" << false;
        QTest::newRow("a Qt resource path is not") << ":x.zip" << false;
        QTest::newRow("a star wildcard is not") << "*.zip" << false;
        QTest::newRow("a question-mark wildcard is not") << "?" << false;
        QTest::newRow("a double quote is not") << "a\"b.zip" << false;
        QTest::newRow("an angle bracket is not") << "a<b.zip" << false;
        QTest::newRow("a pipe is not") << "a|b.zip" << false;
        // Windows strips the final dot, so the file on disk would be "game.7z" and not the name
        // that was checked.
        QTest::newRow("a trailing dot that Windows drops is not") << "game.7z." << false;
        QTest::newRow("a trailing blank that Windows drops is not") << "game.7z " << false;
        QTest::newRow("a device name is not") << "CON" << false;
        QTest::newRow("a device name with an extension is not") << "aux.7z" << false;
        QTest::newRow("a device name in lower case is not") << "nul.zip" << false;
        QTest::newRow("a numbered device is not") << "lpt1.bin" << false;
        // U+00B9 is a superscript one, which Windows takes for the digit in COM1.
        QTest::newRow("a device numbered by a superscript is not") << QString::fromUtf8("COM\u00b9.txt") << false;
        QTest::newRow("a console device is not") << "CONIN$" << false;
        QTest::newRow("a line feed is not") << "pkg\n.zip" << false;
        QTest::newRow("a control character is not") << QString::fromLatin1("ga\x01me.7z") << false;
        QTest::newRow("the delete character is not") << QString::fromLatin1("game\x7f.7z") << false;
    }

    void plainFileNames()
    {
        QFETCH(QString, name);
        // QTEST compares the result with the current row's value in the named column, so "plain"
        // needs no QFETCH.
        QTEST(Platform::isPlainFileName(name), "plain");
    }

    // A server names a file with its folders; its local name is what follows them.
    void lastPathSegment_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("segment");

        QTest::newRow("a plain name stays") << "pkg.zip" << "pkg.zip";
        QTest::newRow("folders before a slash are dropped") << "rel/v2/pkg.zip" << "pkg.zip";
        QTest::newRow("folders before a backslash are dropped") << "rel\\v2\\pkg.zip" << "pkg.zip";
        QTest::newRow("mixed separators use the last one") << "a\\b/c\\pkg.zip" << "pkg.zip";
        // The rule cuts and does not judge. This empty result and the ".." of the next row are
        // names that plainFileNames expects to be refused, so a caller needs isPlainFileName as
        // well.
        QTest::newRow("a path ending in a slash gives nothing") << "rel/" << "";
        QTest::newRow("a parent reference stays a parent reference") << "a/.." << "..";
    }

    void lastPathSegment()
    {
        QFETCH(QString, path);
        QTEST(Platform::lastPathSegment(path), "segment");
    }

    // Both programs' diagnostic logs lie beside the running program.
    void logFileLiesBesideTheProgram()
    {
        // applicationDirPath needs an application object, which QTEST_GUILESS_MAIN creates before
        // the tests run.
        QCOMPARE(Platform::logFileBesideProgram(QStringLiteral("program.log")),
                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("program.log")));
    }

    void saveLeftoverNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("leftover");

        // The pattern is the file's own name, a dot and six letters or digits. "x7Kp2Q" fits, as
        // it mixes cases and digits.
        QTest::newRow("six mixed letters") << "configure.dll.x7Kp2Q" << true;
        QTest::newRow("six upper-case letters") << "configure.dll.QWERTY" << true;
        QTest::newRow("six digits") << "configure.dll.123456" << true;
        // Six lower-case letters are too much like a chosen extension to count, though the length
        // fits. The price is that a real leftover with such a suffix is passed over.
        QTest::newRow("six lower-case letters read as a word") << "configure.dll.backup" << false;
        QTest::newRow("five letters") << "configure.dll.a1b2c" << false;
        QTest::newRow("seven letters") << "configure.dll.a1b2c3d" << false;
        QTest::newRow("no dot") << "configure.dllx7Kp2Q" << false;
        QTest::newRow("other file's save") << "other.dll.x7Kp2Q" << false;
        QTest::newRow("the file itself") << "configure.dll" << false;
        QTest::newRow("punctuation in the suffix") << "configure.dll.x7-p2Q" << false;
#ifdef Q_OS_WIN
        // File names ignore case on Windows, so the comparison of the base name must do so too; on
        // other systems the rule treats the two spellings as two files.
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
        // Two of these five are leftovers. The file itself has no suffix, ".pkg.zip.Ab12Cd" starts
        // with a dot and so belongs to another name, and "backup" is all lower case.
        for (const char *name : {"pkg.zip", "pkg.zip.Ab12Cd", ".pkg.zip.Ab12Cd", "pkg.zip.backup", "pkg.zip.zz9Yy8"}) {
            QFile file(dir.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("pkg.zip.Qq1Ww2"))); // a folder is no save
        QStringList found = Platform::saveLeftovers(dir.filePath(QStringLiteral("pkg.zip")));
        // Sorting makes the comparison independent of the order in which the folder is listed;
        // upper-case "A" sorts before "z".
        found.sort();
        QCOMPARE(found, (QStringList{dir.filePath(QStringLiteral("pkg.zip.Ab12Cd")),
                                     dir.filePath(QStringLiteral("pkg.zip.zz9Yy8"))}));
    }

    // The whole file, whatever the blocks it is read in; how a digest is
    // compared is Utils::IsMd5Match's table, which uses this routine.
    void fileDigest_data()
    {
        QTest::addColumn<QByteArray>("content");
        // 100000 bytes are six times 16384 and 1696 more, so full reads and a short last one both
        // enter the digest.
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
        // Closing writes buffered bytes out; without it the routine could read a shorter file.
        file.close();
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        QCOMPARE(Platform::fileMd5Hex(file.fileName()), md5);
        // The expected digest may come in upper case, while fileMd5Hex gives lower case, so the
        // match must ignore case.
        QVERIFY(Platform::fileMatchesMd5(file.fileName(), QString::fromLatin1(md5.toUpper())));
    }

    // A reading nobody waits for any more ends early, with no digest.
    void stoppedReadingHasNoDigest()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("package.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(100000, 'x')) == 100000);
        file.close();
        std::atomic<bool> stop{false};
        QCOMPARE(Platform::fileMd5Hex(file.fileName(), &stop),
                 QCryptographicHash::hash(QByteArray(100000, 'x'), QCryptographicHash::Md5).toHex());
        // The flag is set before the call, so the test does not depend on timing. Empty means no
        // answer here; a partial digest would look like a valid one.
        stop = true;
        QVERIFY(Platform::fileMd5Hex(file.fileName(), &stop).isEmpty());
    }

    // Nothing read is no digest, and matches nothing, not even an empty expectation.
    void unreadableFileHasNoDigest_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << "missing.bin";
        // "." resolves to the temporary folder itself, a path that exists but cannot be read as a
        // file.
        QTest::newRow("folder") << ".";
    }

    void unreadableFileHasNoDigest()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(Platform::fileMd5Hex(path).isEmpty());
        // Comparing two empty strings would say yes, so a failed reading has to be ruled out
        // before the comparison.
        QVERIFY(!Platform::fileMatchesMd5(path, QString()));
        // This is the digest of empty input; a failed reading must not pass for an empty file.
        QVERIFY(!Platform::fileMatchesMd5(path, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")));
    }

    // The rows come from LogEscapeRows, so the columns "text" and "written" fetched below must
    // match what it declares.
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
