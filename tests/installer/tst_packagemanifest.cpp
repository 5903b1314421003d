/*
 * Builds package lists as JSON text and checks what the game installer makes of them: the tasks it
 * queues, the version it stores, the sizes it sums and the reports it sends when a list is
 * refused. Small builders nest a file entry in a package and packages in a manifest, and shared
 * row tables feed the tests. The same manifest rows run twice, once through the parser with plain
 * arguments and once through the installer with its stored settings, so the two must agree. Later
 * tests load the list over HTTP from the fixture's server and read back the reports that reached
 * it.
 */
#include "InstallerFixture.h"
#include "LaunchStepLogger.h"

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

// Builds one entry of "sub_package_list". The size goes in without quotes and nothing is escaped,
// so a row can pass "-1", "1e30" or a quoted "\"10\"" to get a number or a string. A caller must
// escape backslashes in the path for JSON itself.
QByteArray file(const QByteArray &path, const QByteArray &size = "10", const QByteArray &type = "7z",
                const QByteArray &md5 = "0123456789abcdef0123456789abcdef")
{
    return "{\"unpack_type\": \"" + type + "\", \"md5\": \"" + md5 + "\", \"file_size\": " + size
           + ", \"sub_package_path\": \"" + path + "\"}";
}

// Builds one package from entries made by file(). Version and unpack size are pasted in as raw
// JSON numbers, which lets rows use "12.9", "-3" or "1e40".
QByteArray package(const QByteArray &version, const QList<QByteArray> &files, const QByteArray &unpackSize = "100",
                   const QByteArray &exeMd5 = "feedfacefeedfacefeedfacefeedface")
{
    QByteArray list;
    // The separator goes before each entry but the first, as JSON allows no trailing comma; with
    // no files the list stays "[]".
    for (const QByteArray &f : files)
        list += (list.isEmpty() ? "" : ", ") + f;
    return "{\"file_list_path\": \"files.txt\", \"unpack_size\": " + unpackSize + ", \"game_version\": " + version
           + ", \"startup_exe_md5\": \"" + exeMd5 + "\", \"sub_package_list\": [" + list + "]}";
}

// Wraps packages in the order given, which matters to the row with two equal versions. With no
// packages it gives valid JSON holding an empty list.
QByteArray manifest(const QList<QByteArray> &packages)
{
    QByteArray list;
    for (const QByteArray &p : packages)
        list += (list.isEmpty() ? "" : ", ") + p;
    return "{\"full_package_list\": [" + list + "]}";
}

// The address of a file below the game content server. How an address is
// resolved against the base is the platform's table; this row shows the tasks use it.
void taskAddressCases()
{
    // These rows serve both downloadTasks and taskAddresses. Both expect the local name "a.7z", so
    // the path of a new row must end in it.
    QTest::addColumn<QString>("cdn");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");

    QTest::newRow("base without slash") << "http://h:1/cdn" << "v1/a.7z" << "http://h:1/cdn/v1/a.7z";
}

// One row per manifest: what the newest package gives, or why the manifest is refused.
void manifestCases()
{
    // Rows for readLatestPackage and parsePackageJson. A code of 0 means accepted, and 27 is the
    // code of the installer's report. The problem text must be found both in the parser's answer
    // and in that report, so keep it to a part that the two share.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("version");       // stored "newGameVersion" on success
    QTest::addColumn<QStringList>("localNames"); // task files in "temp", in order
    QTest::addColumn<QString>("problem");        // part of the report's text on failure

    const QByteArray a = file("v1/game.7z.001");
    // Its unpack type is "None", yet it is expected among the tasks: a file that is not unpacked
    // is still downloaded.
    const QByteArray b = file("v1/game.7z.002", "20", "None");

    QTest::newRow("one package, two files") << manifest({package("3", {a, b})}) << 0 << "3"
                                            << QStringList{"game.7z.001", "game.7z.002"} << QString();
    // Of versions 5, 9 and 9 the second package is taken. A later package must be strictly larger
    // to replace the one already chosen, so "second9.7z" is not queued.
    QTest::newRow("largest version wins, first of equals")
        << manifest({package("5", {file("five.7z")}), package("9", {file("first9.7z")}),
                     package("9", {file("second9.7z")})})
        << 0 << "9" << QStringList{"first9.7z"} << QString();
    QTest::newRow("fraction truncated") << manifest({package("12.9", {a})}) << 0 << "12"
                                        << QStringList{"game.7z.001"} << QString();
    // The size reaches the JSON as the string "10", not as a number. The manifest must still be
    // accepted and its file queued.
    QTest::newRow("size as a string reads as 0") << manifest({package("1", {file("x.7z", "\"10\"")})}) << 0
                                                 << "1" << QStringList{"x.7z"} << QString();
    // Four backslashes here are two in the JSON and one in the path it stands for, dir\sub\x.7z.
    // The local name is what follows the last of them.
    QTest::newRow("backslash separates segments") << manifest({package("1", {file("dir\\\\sub\\\\x.7z")})}) << 0
                                                  << "1" << QStringList{"x.7z"} << QString();
    // A package without files is valid, unlike a list without packages: the version is taken and
    // the queue ends up empty.
    QTest::newRow("empty file list") << manifest({package("4", {})}) << 0 << "4" << QStringList() << QString();

    QTest::newRow("not JSON") << QByteArray("<html>502</html>") << 27 << QString() << QStringList()
                              << "full package list is empty.";
    QTest::newRow("empty package list") << manifest({}) << 27 << QString() << QStringList()
                                        << "full package list is empty.";
    QTest::newRow("list of wrong type") << QByteArray("{\"full_package_list\": {}}") << 27 << QString()
                                        << QStringList() << "full package list is empty.";

    // A local name that would leave "temp" or be none. What is a plain file
    // name is the platform's table; these rows show the manifest applies it to
    // the last segment of each path.
    const struct { const char *row; QByteArray path; } hostileNames[] = {
        {"empty name", "v1/"},
        {"dot dot", "v1/.."},
    };
    // The path "v1/" has an empty last segment and "v1/.." ends in the parent folder, so neither
    // gives a file to write in "temp".
    for (const auto &hostile : hostileNames) {
        QTest::newRow(hostile.row) << manifest({package("2", {file(hostile.path)})}) << 27 << QString()
                                   << QStringList() << "not a plain file name";
    }
    // The folders a and b are dropped from local names, so both files would be written to the same
    // "game.7z".
    QTest::newRow("same name twice") << manifest({package("2", {file("a/game.7z"), file("b/game.7z")})}) << 27
                                     << QString() << QStringList() << "used twice";
    // On a file system that ignores case these two names are one file, so names are compared
    // without regard to case.
    QTest::newRow("same name in other case") << manifest({package("2", {file("game.7z"), file("GAME.7Z")})})
                                             << 27 << QString() << QStringList() << "used twice";
    // A path with a scheme of its own is a full address and would not stay below the base. The
    // last segment, "passwd", is a plain file name, so the scheme has to be what refuses it.
    QTest::newRow("file scheme") << manifest({package("2", {file("file:///etc/passwd")})}) << 27 << QString()
                                 << QStringList() << "not http or https";
    QTest::newRow("ftp scheme") << manifest({package("2", {file("ftp://127.0.0.1/game.7z")})}) << 27
                                << QString() << QStringList() << "not http or https";

    QTest::newRow("negative size") << manifest({package("2", {file("x.7z", "-1")})}) << 27 << QString()
                                   << QStringList() << "file_size out of range";
    QTest::newRow("size beyond 64 bits") << manifest({package("2", {file("x.7z", "1e30")})}) << 27 << QString()
                                         << QStringList() << "file_size out of range";
    // One more than the largest qint64, 9223372036854775807. As a double that limit rounds up to
    // 2^63 itself, so a check of "greater than the limit" made in doubles would let this value
    // through.
    QTest::newRow("size exactly 2^63") << manifest({package("2", {file("x.7z", "9223372036854775808")})}) << 27
                                       << QString() << QStringList() << "file_size out of range";
    QTest::newRow("negative version") << manifest({package("-3", {a})}) << 27 << QString() << QStringList()
                                      << "game_version out of range";
    QTest::newRow("negative unpack size") << manifest({package("2", {a}, "-100")}) << 27 << QString()
                                          << QStringList() << "unpack_size out of range";
    // Package 2 is good by itself, but one bad number in another package refuses the whole
    // manifest.
    QTest::newRow("out of range in an older package") << manifest({package("1e40", {a}), package("2", {b})})
                                                      << 27 << QString() << QStringList() << "out of range";
    // Each size is below the qint64 limit of about 9.22e18, but their sum, 1.8e19, is not. The
    // total has to be checked as it is added up, not just each file.
    QTest::newRow("sizes overflow their sum")
        << manifest({package("2", {file("a.7z", "9000000000000000000"), file("b.7z", "9000000000000000000")})})
        << 27 << QString() << QStringList() << "add up";
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// and "_data". The tests share the one fixture, so what a test stores or serves has to be set
// within that test.
class PackageManifestTest : public QObject
{
    Q_OBJECT

    Fixture f;

private slots:
    void initTestCase() { f.initOnce(); }
    // Runs before each row, with cleanup after it, and not just once per test function. The exact
    // counts of reports below rely on this: each refused row of parsePackageJson expects a single
    // report.
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void readLatestPackage_data() { manifestCases(); }

    // Calls the parser directly, with the base address and folder as arguments. It answers with
    // the reason for a refusal, or an empty text on success.
    void readLatestPackage()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, code);
        QFETCH(QString, version);
        QFETCH(QStringList, localNames);
        QFETCH(QString, problem);

        const QString folder = QStringLiteral("/downloads/temp");
        GamePackage package;
        package.gameVersion = 77;
        QQueue<DownloadTask> tasks;
        tasks.enqueue(DownloadTask{QStringLiteral("http://keep"), {}, {}, 1, {}});

        const QString refused =
            PackageManifest::readLatestPackage(json, QStringLiteral("http://127.0.0.1:1/cdn"), folder, &package, &tasks);
        if (code != 0) {
            QVERIFY2(refused.contains(problem), qPrintable(refused));
            QCOMPARE(package.gameVersion, qint64(77)); // untouched
            QCOMPARE(tasks.size(), 1);
            return;
        }
        QVERIFY2(refused.isEmpty(), qPrintable(refused));
        QCOMPARE(QString::number(package.gameVersion), version);
        QStringList names;
        // The task queued beforehand must be gone: its address does not start with the base, and
        // its name would add to the list. Success replaces the queue and does not append to it.
        for (const DownloadTask &task : qAsConst(tasks)) {
            QCOMPARE(QFileInfo(task.filePath).absolutePath(), folder);
            QVERIFY(task.url.startsWith(QStringLiteral("http://127.0.0.1:1/cdn/")));
            names.append(QFileInfo(task.filePath).fileName());
        }
        QCOMPARE(names, localNames);
    }

    void parsePackageJson_data() { manifestCases(); }

    // The same rows through the installer, which takes the base and folder from its store. Beyond
    // the parser's results, success stores the new version and a refusal sends one report, at step
    // 120 with code 27.
    void parsePackageJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, code);
        QFETCH(QString, version);
        QFETCH(QStringList, localNames);
        QFETCH(QString, problem);

        f.store->SetValue(kGameCdnUrl, QStringLiteral("http://127.0.0.1:1/cdn"));
        // Stored first so that a refusal can be seen to leave the earlier version in place.
        f.store->SetValue(kNewGameVersion, QStringLiteral("77"));
        GamePackage package;
        QQueue<DownloadTask> tasks;
        tasks.enqueue(DownloadTask{QStringLiteral("http://keep"), {}, {}, 1, {}});

        QCOMPARE(toInt(f.installer->ParsePackageJson(json, package, tasks)), code);
        if (code != 0) {
            QCOMPARE(tasks.size(), 1); // untouched
            QCOMPARE(f.value(kNewGameVersion), QStringLiteral("77"));
            const auto reports = f.errorReports();
            QCOMPARE(reports.size(), 1);
            QCOMPARE(reports[0].step, 120);
            QCOMPARE(reports[0].code, 27);
            QVERIFY2(reports[0].text.contains(problem), qPrintable(reports[0].text));
            return;
        }
        QCOMPARE(f.value(kNewGameVersion), version);
        const QString temp = QDir(f.installDir->path()).absoluteFilePath(QStringLiteral("temp"));
        QStringList names;
        for (const DownloadTask &task : tasks) {
            QCOMPARE(QFileInfo(task.filePath).absolutePath(), temp);
            QVERIFY(task.url.startsWith(QStringLiteral("http://127.0.0.1:1/cdn/")));
            names.append(QFileInfo(task.filePath).fileName());
        }
        QCOMPARE(names, localNames);
        QVERIFY(f.errorReports().isEmpty());
    }

    void downloadTasks_data() { taskAddressCases(); }

    void downloadTasks()
    {
        QFETCH(QString, cdn);
        QFETCH(QString, path);
        QFETCH(QString, url);
        GamePackage package;
        package.subPackageList.append(SubPackage{QStringLiteral("7z"), QStringLiteral("aa"), 5, path});
        QString problem;
        const QQueue<DownloadTask> tasks =
            PackageManifest::downloadTasks(package, cdn, QStringLiteral("/downloads/temp"), &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(tasks.size(), 1);
        // The whole task is compared, so digest, size and unpack type must be carried over
        // unchanged, and the local path must drop the "v1" folder.
        QCOMPARE(tasks[0], (DownloadTask{url, QStringLiteral("aa"), QStringLiteral("/downloads/temp/a.7z"), 5,
                                         QStringLiteral("7z")}));
    }

    // The installer reads the manifest with the base and the folder of the store.
    void taskAddresses_data() { taskAddressCases(); }

    void taskAddresses()
    {
        QFETCH(QString, cdn);
        QFETCH(QString, path);
        QFETCH(QString, url);
        f.store->SetValue(kGameCdnUrl, cdn);
        GamePackage package;
        QQueue<DownloadTask> tasks;
        // The local variable hides the builder of the same name, hence the "::" before package.
        QCOMPARE(f.installer->ParsePackageJson(manifest({::package("2", {file(path.toUtf8(), "5")})}), package, tasks),
                 ErrorCode::Success);
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(tasks[0].url, url);
        QCOMPARE(tasks[0].size, qint64(5));
        QCOMPARE(QFileInfo(tasks[0].filePath).fileName(), QStringLiteral("a.7z"));
    }

    // The address carries two query items: "data", the stored launcher version, and "time", the
    // current time in seconds. Without a stored version "data" is still present, but empty.
    void manifestAddress()
    {
        f.store->SetValue(kGameCdnUrl, QStringLiteral("http://h:1/cdn"));
        QUrl url = f.installer->GetGameJsonUrlFromSource();
        QCOMPARE(url.adjusted(QUrl::RemoveQuery).toString(), QStringLiteral("http://h:1/cdn/Package.json"));
        QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItems()[0].first, QStringLiteral("data"));
        QCOMPARE(query.queryItemValue(QStringLiteral("data")), QString());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The clock moves on between building the address and this check, so the time is compared
        // with a margin of a minute.
        QVERIFY(qAbs(query.queryItemValue(QStringLiteral("time")).toLongLong() - now) < 60);

        f.store->SetValue(kNewLauncherVersion, QStringLiteral("105"));
        url = f.installer->GetGameJsonUrlFromSource();
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("data")), QStringLiteral("105"));
    }

    // Loads a good list and then a refused one with the same installer, to show which values a
    // failed load clears and which it leaves.
    void loadPackageInfoSetsSizes()
    {
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn")));
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          manifest({package("3", {file("a.7z", "1000"), file("b.bin", "24", "None")}, "5000",
                                            "ABCDEFabcdef0123456789abcdef0123")}));
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
        QCOMPARE(f.installer->downloadTasks().size(), 2);
        // 1000 + 24: the file of type "None" counts towards the download as well.
        QCOMPARE(f.installer->wholePackSizeBytes(), qint64(1024));
        QCOMPARE(f.installer->unpackSizeBytes(), qint64(5000));
        // The executable's digest is stored with the game it belongs to, once installed.
        QVERIFY(f.value(kGameExeMd5).isNull());
        QCOMPARE(f.value(kNewGameVersion), QStringLiteral("3"));
        // The report may arrive after the load has returned, so it is waited for.
        QTRY_VERIFY(f.stepReports().contains(130));

        // A manifest that fails afterwards empties the queue and keeps the sizes.
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest({package("4", {file("..")})}));
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::EmptyData);
        // ParsePackageJson leaves the queue it is given alone on a refusal; it is LoadPackageInfo
        // that ends with the installer's own queue empty.
        QVERIFY(f.installer->downloadTasks().isEmpty());
        QCOMPARE(f.installer->wholePackSizeBytes(), qint64(1024));
        QCOMPARE(f.installer->unpackSizeBytes(), qint64(5000));
        const auto reports = f.errorReports();
        // One refusal gives two reports, the parser's and then that of the load as a whole, at
        // step 30 with code 10.
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[1].step, 30);
        QCOMPARE(reports[1].code, 10);
        QVERIFY(reports[1].text.startsWith(QStringLiteral("\"can not get package json data\"")));
    }

    // A list refused for what it holds is reported by its size, why it was
    // refused and its first bytes, in a request every server takes: the whole
    // document in the address was answered 414 and the report was lost.
    void refusedListIsReportedBySizeReasonAndStart_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("reason");
        // Ends in "}]}]}", so cutting five bytes leaves the file entry, the package and the
        // manifest all unclosed. The row gives no offset, since that depends on the length of the
        // text.
        const QByteArray cut = manifest({package("3", {file("a.7z")})});
        QTest::newRow("an error page of 7.9 KB")
            << "<html><body>" + QByteArray(7900, 'e') + "</body></html>" << "not JSON at offset 1: ";
        QTest::newRow("a document cut short") << cut.left(cut.size() - 5) << "not JSON at offset ";
        // Spaces between brackets are valid JSON, so this long document is refused for its empty
        // list and not for its syntax.
        QTest::newRow("a long list of no package")
            << "{\"full_package_list\": [" + QByteArray(8000, ' ') + "]}" << "full package list is empty.";
    }

    void refusedListIsReportedBySizeReasonAndStart()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, reason);
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        f.server->setJson(QStringLiteral("/cdn/Package.json"), document);
        // Kept in a variable because it contains the time: a second call could give another
        // address than the one in the report.
        const QUrl url = f.installer->GetGameJsonUrlFromSource();
        QCOMPARE(f.installer->LoadPackageInfo(url), ErrorCode::EmptyData);

        const auto reports = f.server->requests(QStringLiteral("/bug"));
        QCOMPARE(reports.size(), 2); // step 120, then step 30
        const TestHttpRequestRecord &record = reports.last();
        QVERIFY2(record.target.size() <= LaunchStepLogger::kLongestReportAddress, record.target.left(100).constData());
        // The signed items are joined in key order, the content's own "&" unescaped.
        const QString data = QUrlQuery(record.query).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
        // 14 is the length of "error_content=". The content ends at "&error_url=" and not at the
        // first "&", because the manifest's address inside it has an "&" of its own between its
        // query items.
        const int from = data.indexOf(QLatin1String("error_content=")) + 14;
        const QString content = data.mid(from, data.indexOf(QLatin1String("&error_url="), from) - from);
        // The address and "packageJsonData" follow each other without a separator, and the size is
        // that of the full document, not of the part quoted.
        const QString expected = QStringLiteral("can not get package json data : url :") + url.toString()
                                 + QStringLiteral("packageJsonData :%1 bytes, ").arg(document.size());
        QVERIFY2(content.startsWith(expected), qPrintable(content.left(300)));
        QVERIFY2(content.mid(expected.size()).startsWith(reason), qPrintable(content.mid(expected.size(), 100)));
        // The documents are plain ASCII and longer than 20 bytes, so taking the first 20 cannot
        // split a character.
        QVERIFY2(content.contains(QStringLiteral(", starts: ") + QString::fromUtf8(document.left(20))),
                 qPrintable(content));
    }

    void manifestOnlyOverHttp_data()
    {
        QTest::addColumn<QString>("scheme"); // where a valid manifest lies
        QTest::newRow("local file") << "file";
        QTest::newRow("data address") << "data";
    }

    // The manifest is valid and can be read where it lies, so the refusal must come from the
    // scheme. That no version is stored shows its content was not used.
    void manifestOnlyOverHttp()
    {
        QFETCH(QString, scheme);
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        const QByteArray json = manifest({package("3", {file("a.7z")})});
        const QString local = f.installPath(QStringLiteral("Package.json"));
        QVERIFY(InstallerTest::writeFile(local, json));
        const QUrl url = scheme == QLatin1String("file")
                             ? QUrl::fromLocalFile(local)
                             : QUrl(QStringLiteral("data:application/json;base64,") + QString::fromLatin1(json.toBase64()));

        QCOMPARE(f.installer->LoadPackageInfo(url), ErrorCode::EmptyData);
        QVERIFY(f.installer->downloadTasks().isEmpty());
        QVERIFY(f.value(kNewGameVersion).isNull());
    }

    // Nothing is set up below "/missing". A list that cannot be fetched gives the same two reports
    // as a refused one, step 120 and then step 30.
    void unreachableManifest()
    {
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/missing")));
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::EmptyData);
        const auto reports = f.errorReports();
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].step, 120);
        QCOMPARE(reports[1].step, 30);
    }
};

// Runs the tests with a QCoreApplication, so they have an event loop for the network but need no
// display. The moc file is included below because the Q_OBJECT class is defined in this source
// file and not in a header.
QTEST_GUILESS_MAIN(PackageManifestTest)
#include "tst_packagemanifest.moc"
