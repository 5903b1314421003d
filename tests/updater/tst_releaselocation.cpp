/*
 * Table-driven checks of the functions that turn a content-server base, a version and a package
 * name into the addresses to ask for, the file name to save under and the version to hand on. Qt
 * Test pairs each test slot with the slot of the same name ending in _data: that one fills a
 * table, and the test body then runs once for each row, fetching its columns by name. The
 * functions are called directly, with no server and no updater window. Only the check of package
 * file names touches the disk, in a temporary folder made anew for each row.
 */
#include "ReleaseLocation.h"

#include "platform/ExecutableName.h"

#include <QtTest>

class TestReleaseLocation : public QObject
{
    Q_OBJECT

private slots:
    void versionAddressLiesBelowTheBase_data();
    void versionAddressLiesBelowTheBase();
    void packageAddressResolvesAgainstTheBase_data();
    void packageAddressResolvesAgainstTheBase();
    void onlyWebAddressesAreFetched_data();
    void onlyWebAddressesAreFetched();
    void packageFileNameIsTheLastSegment_data();
    void packageFileNameIsTheLastSegment();
    void packageFileNamesAreChecked_data();
    void packageFileNamesAreChecked();
    void onlyUnsignedDecimalVersionsAreHandedOn_data();
    void onlyUnsignedDecimalVersionsAreHandedOn();
};

void TestReleaseLocation::versionAddressLiesBelowTheBase_data()
{
    // Column names and types must match the QFETCH calls of the test body exactly; a mismatch
    // shows only when the test runs, not when it is compiled.
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a base without final slash gets one slash")
        << "http://127.0.0.1:8080/launcher" << "7"
        << "http://127.0.0.1:8080/launcher/version/version.json?data=7&sign=&time=1700000000";
    // The data item stays in the query even with nothing to send, so the server sees the same
    // three items, data, sign and time, in each request.
    QTest::newRow("an empty version is sent as an empty item")
        << "http://127.0.0.1:8080/launcher" << ""
        << "http://127.0.0.1:8080/launcher/version/version.json?data=&sign=&time=1700000000";
    // The & and = of the version are escaped as %26 and %3D. Sent bare, 1&sign=x would read as
    // data=1 followed by a second sign item.
    QTest::newRow("a version with delimiters stays one item")
        << "http://127.0.0.1:8080/launcher" << "1&sign=x"
        << "http://127.0.0.1:8080/launcher/version/version.json?data=1%26sign%3Dx&sign=&time=1700000000";
}

void TestReleaseLocation::versionAddressLiesBelowTheBase()
{
    QFETCH(QString, base);
    QFETCH(QString, version);
    QFETCH(QString, expected);
    // The null string gives the empty sign item of the expected addresses, and the fixed time
    // keeps them constant.
    const QUrl url = ReleaseLocation::versionAddress(base, version, QString(), 1700000000u);
    // Compared fully encoded, because the escapes are the point of the delimiter row and a
    // prettier form of the address could decode some of them.
    QCOMPARE(url.toString(QUrl::FullyEncoded), expected);
}

void TestReleaseLocation::packageAddressResolvesAgainstTheBase_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("launcherName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("a base with final slash keeps its last segment")
        << "http://127.0.0.1/a/b/" << "pkg.zip" << "http://127.0.0.1/a/b/pkg.zip?sign=abc";
    // This is standard URL resolution: a relative name replaces whatever follows the last slash of
    // the base, so /a/b with pkg.zip gives /a/pkg.zip, while /a/b/ gives /a/b/pkg.zip.
    // versionAddress differs, as it appends below the base with or without a final slash.
    QTest::newRow("a base without final slash loses its last segment")
        << "http://127.0.0.1/a/b" << "pkg.zip" << "http://127.0.0.1/a/pkg.zip?sign=abc";
    QTest::newRow("a name with folders stays below the base")
        << "http://127.0.0.1/a/" << "rel/v2/pkg.zip" << "http://127.0.0.1/a/rel/v2/pkg.zip?sign=abc";
    QTest::newRow("an absolute name replaces the base")
        << "http://127.0.0.1/a/" << "http://127.0.0.1:81/x/pkg.zip"
        << "http://127.0.0.1:81/x/pkg.zip?sign=abc";
    // The query is replaced as a whole, not extended: v=3 is gone and sign=abc is the one item
    // left.
    QTest::newRow("a query of the name is replaced by the digest")
        << "http://127.0.0.1/a/" << "pkg.zip?v=3" << "http://127.0.0.1/a/pkg.zip?sign=abc";
}

void TestReleaseLocation::packageAddressResolvesAgainstTheBase()
{
    QFETCH(QString, base);
    QFETCH(QString, launcherName);
    QFETCH(QString, expected);
    QCOMPARE(ReleaseLocation::packageAddress(base, launcherName, QStringLiteral("abc")).toString(), expected);
}

void TestReleaseLocation::onlyWebAddressesAreFetched_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("fetched");

    QTest::newRow("http is fetched") << "http://127.0.0.1/pkg.zip" << true;
    QTest::newRow("https is fetched") << "https://127.0.0.1/pkg.zip" << true;
    // QUrl lower-cases the scheme when it parses an address, so HTTP and http look alike to the
    // check.
    QTest::newRow("an upper-case scheme is fetched") << "HTTP://127.0.0.1/pkg.zip" << true;
    QTest::newRow("a local file is refused") << "file:///etc/passwd" << false;
    QTest::newRow("ftp is refused") << "ftp://127.0.0.1/pkg.zip" << false;
    QTest::newRow("a Qt resource is refused") << "qrc:/pkg.zip" << false;
    QTest::newRow("data is refused") << "data:application/zip;base64,UEsFBg==" << false;
    // With three slashes the host is empty and /pkg.zip is the path; the scheme alone is not
    // enough to pass.
    QTest::newRow("an address without host is refused") << "http:///pkg.zip" << false;
    QTest::newRow("a relative address is refused") << "pkg.zip" << false;
}

void TestReleaseLocation::onlyWebAddressesAreFetched()
{
    QFETCH(QString, address);
    // QTEST compares with the named column itself, which is why the expected value has no QFETCH
    // here.
    QTEST(ReleaseLocation::isFetchableAddress(QUrl(address)), "fetched");
}

void TestReleaseLocation::packageFileNameIsTheLastSegment_data()
{
    QTest::addColumn<QString>("launcherName");
    QTest::addColumn<QString>("fileName");

    // How a path's last segment is cut is the platform's table; this row shows the package is named by it.
    QTest::newRow("folders before a backslash are dropped") << "rel\\v2\\pkg.zip" << "pkg.zip";
}

void TestReleaseLocation::packageFileNameIsTheLastSegment()
{
    QFETCH(QString, launcherName);
    QTEST(ReleaseLocation::packageFileName(launcherName), "fileName");
}

void TestReleaseLocation::packageFileNamesAreChecked_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("a zip name is accepted") << "ZarvekLauncher_v12.zip" << true;
    // What is a plain file name is the platform's table; this row shows the rule applies.
    QTest::newRow("a name that is no plain file name is refused") << "../pkg.zip" << false;
    QTest::newRow("the configuration file is refused") << "configure.dll" << false;
    QTest::newRow("the updater's log is refused") << "zarvekUpdater.log" << false;
    QTest::newRow("the launcher program is refused") << Platform::executableName("ZarvekLauncher") << false;
    QTest::newRow("the updater program is refused") << Platform::executableName("Upvane") << false;
    QTest::newRow("the running updater copy is refused") << Platform::executableName("Upvane_temp") << false;
    QTest::newRow("the unpacker is refused") << Platform::executableName("7z") << false;
    // No such file is created in the folder. The refusal can come only from the launcher path
    // handed over as the third argument, which covers a launcher that was renamed.
    QTest::newRow("the launcher's actual file name is refused") << "MyLauncher.bin" << false;
    QTest::newRow("the copy journal is refused") << "upvane-copy.journal" << false;
    QTest::newRow("a library of the folder is refused") << "Qt5Core.dll" << false;
    QTest::newRow("an old archive of the folder is refused") << "old.zip" << false;
    QTest::newRow("a subfolder of the folder is refused") << "plugins" << false;
    // A dangling link counts as taken although a plain existence test follows it and reports
    // nothing there.
    QTest::newRow("a dangling link of the folder is refused") << "dangling.zip" << false;
#ifdef Q_OS_WIN
    // Windows file names ignore case, so this would be the same file as configure.dll; elsewhere
    // the two are distinct, and nothing of that name lies in the folder.
    QTest::newRow("the configuration file in capitals is refused") << "CONFIGURE.DLL" << false;
#else
    QTest::newRow("the configuration file in capitals is another file") << "CONFIGURE.DLL" << true;
#endif
}

void TestReleaseLocation::packageFileNamesAreChecked()
{
    // The folder is filled afresh for each row with the entries the last rows of the table name:
    // two files, a subfolder and a link whose target is never created.
    QFETCH(QString, fileName);
    QTemporaryDir launcherDir;
    QVERIFY(launcherDir.isValid());
    for (const char *name : {"Qt5Core.dll", "old.zip"}) {
        QFile file(launcherDir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(launcherDir.path()).mkdir("plugins"));
    QVERIFY(QFile::link(launcherDir.filePath("nowhere"), launcherDir.filePath("dangling.zip")));
    QTEST(ReleaseLocation::isAcceptedPackageFileName(fileName, launcherDir.path(),
                                                     launcherDir.filePath("MyLauncher.bin")),
          "accepted");
}

void TestReleaseLocation::onlyUnsignedDecimalVersionsAreHandedOn_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("handedOn");

    QTest::newRow("a decimal version is handed on") << "12" << true;
    QTest::newRow("zero is handed on") << "0" << true;
    QTest::newRow("leading zeros are handed on") << "0012" << true;
    // This is 2^64 - 1, the last value an unsigned 64-bit number holds; the next row is one more
    // and must fail instead of wrapping round to 0.
    QTest::newRow("the largest 64-bit number is handed on") << "18446744073709551615" << true;
    QTest::newRow("a number past 64 bits is not") << "18446744073709551616" << false;
    QTest::newRow("an empty version is not") << "" << false;
    QTest::newRow("a switch of the web engine is not") << "--renderer-cmd-prefix=/bin/sh -c x" << false;
    QTest::newRow("a negative number is not") << "-1" << false;
    QTest::newRow("a signed number is not") << "+12" << false;
    QTest::newRow("a decimal point is not") << "12.5" << false;
    QTest::newRow("a blank around it is not") << " 12" << false;
    QTest::newRow("a truth value is not") << "true" << false;
    // These are the Arabic-Indic digits one and two. QChar::isDigit accepts them, so a check built
    // on it alone would let them pass.
    QTest::newRow("digits of another script are not") << QString::fromUtf8("\u0661\u0662") << false;
}

void TestReleaseLocation::onlyUnsignedDecimalVersionsAreHandedOn()
{
    QFETCH(QString, version);
    QTEST(ReleaseLocation::isHandedOnVersion(version), "handedOn");
}

// No window is needed, so only a core application is created. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestReleaseLocation)
#include "tst_releaselocation.moc"
