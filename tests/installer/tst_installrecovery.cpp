// A start after a kill at each step of an installation or update, with and
// without the servers: it ends with one whole game folder, old or new, a stored
// status and version that speak of it, and none of the launcher's leftovers.
#include "ExtractionJob.h"
#include "InstallerFixture.h"
#include "TestFiles.h"

#include <QDirIterator>
#include <QMutex>
#include <QScopeGuard>

using namespace Zarvek;
using InstallerTest::Fixture;

namespace {

// The files of a game version; each version has one file the other lacks, so
// a mix of two shows.
QMap<QString, QByteArray> gameFiles(const QString &version)
{
    return {{QStringLiteral("game.exe"), "#!/bin/sh\n# version " + version.toUtf8() + "\nexit 0\n"},
            {QStringLiteral("version.txt"), version.toUtf8()},
            {QStringLiteral("data/readme.txt"), "data of version " + version.toUtf8()},
            {QStringLiteral("data/only-in-") + version + QStringLiteral(".txt"), version.toUtf8()}};
}

QByteArray exeMd5(const QString &version)
{
    return QCryptographicHash::hash(gameFiles(version).value(QStringLiteral("game.exe")), QCryptographicHash::Md5)
        .toHex();
}

// A folder's files by their paths in it; the launcher's copy of its
// configuration aside.
QMap<QString, QByteArray> folderFiles(const QString &folder)
{
    return TestFiles::filesBelow(folder, &TestFiles::readFile, {kConfigureFileName});
}

bool writeGame(const QString &folder, const QString &version, bool whole = true)
{
    const QMap<QString, QByteArray> files = gameFiles(version);
    int written = 0;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        // A part: the first file, half of it.
        const QByteArray bytes = whole ? it.value() : it.value().left(it.value().size() / 2);
        if (!TestFiles::writeFile(QDir(folder).filePath(it.key()), bytes))
            return false;
        if (!whole && ++written == 1)
            break;
    }
    return true;
}

} // namespace

class InstallRecoveryTest : public QObject
{
    Q_OBJECT

    Fixture f;

    QString temp() const { return f.installPath(QStringLiteral("temp")); }
    QString game() const { return f.installPath(kGameDirName); }
    QString staging() const { return f.installPath(kGameDirName + QStringLiteral(".new")); }
    QString old() const { return f.installPath(kGameDirName + QStringLiteral(".old")); }

    // Publishes version 2 (its archive and a second file that is not unpacked)
    // and, when newest is 3, a version 3 whose files must never be asked for.
    // The record names version 2's files.
    InstallRecord publish(int newest)
    {
        QTemporaryDir staging;
        const QString archive = staging.filePath(QStringLiteral("game.7z"));
        if (!InstallerTest::makeArchive(archive, gameFiles(QStringLiteral("2"))))
            return {};
        const QByteArray archiveBytes = TestFiles::readFile(archive);
        const QByteArray extra = "extra of version 2";
        f.server->setContent(QStringLiteral("/cdn/v2/game.7z"), archiveBytes);
        f.server->setContent(QStringLiteral("/cdn/v2/extra.dat"), extra);
        const auto entry = [](const QByteArray &name, const QByteArray &bytes, const QByteArray &type) {
            return "{\"unpack_type\": \"" + type + "\", \"md5\": \""
                   + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + "\", \"file_size\": "
                   + QByteArray::number(bytes.size()) + ", \"sub_package_path\": \"" + name + "\"}";
        };
        QByteArray manifest = "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2, "
                              "\"startup_exe_md5\": \"" + exeMd5(QStringLiteral("2")) + "\", \"sub_package_list\": ["
                              + entry("v2/game.7z", archiveBytes, "7z") + ", " + entry("v2/extra.dat", extra, "None")
                              + "]}";
        if (newest == 3)
            manifest += ", {\"unpack_size\": 100, \"game_version\": 3, \"startup_exe_md5\": \"33\", "
                        "\"sub_package_list\": [" + entry("v3/game.7z", "three", "7z") + "]}";
        f.server->setJson(QStringLiteral("/cdn/Package.json"), manifest + "]}");

        InstallRecord record;
        record.version = 2;
        record.unpackSize = 100;
        record.exeMd5 = QString::fromLatin1(exeMd5(QStringLiteral("2")));
        record.files = {{f.server->url(QStringLiteral("/cdn/v2/game.7z")),
                         QString::fromLatin1(QCryptographicHash::hash(archiveBytes, QCryptographicHash::Md5).toHex()),
                         archiveBytes.size(), QStringLiteral("game.7z"), QStringLiteral("7z")},
                        {f.server->url(QStringLiteral("/cdn/v2/extra.dat")),
                         QString::fromLatin1(QCryptographicHash::hash(extra, QCryptographicHash::Md5).toHex()),
                         extra.size(), QStringLiteral("extra.dat"), QStringLiteral("None")}};
        m_archive = archiveBytes;
        m_extra = extra;
        return record;
    }

    QByteArray m_archive;
    QByteArray m_extra;

private slots:
    void initTestCase() { f.initOnce(); }
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void startAfterACut_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("stage");     // of the record: "none", "download", "swap"
        QTest::addColumn<QString>("inGame");    // the game folder: "" none, a whole version
        QTest::addColumn<QString>("inStaging"); // "" none, "2" whole, "part"
        QTest::addColumn<QString>("inOld");     // "" none, "1" whole, "part"
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("storedVersion");
        QTest::addColumn<QString>("packages"); // in the download folder: "all", "extra", "none"
        QTest::addColumn<int>("published");    // the newest version on the servers
        QTest::addColumn<QString>("finalVersion");
        QTest::addColumn<QStringList>("tempAfter"); // the download folder's files at the end

        // A row with and without the servers, each with what it ends with ("" skips one).
        const auto both = [&](const char *name, const char *stage, const char *inGame, const char *inStaging,
                              const char *inOld, int stored, const char *storedVersion, const char *packages,
                              int published, const char *online, const char *offline,
                              const QStringList &offlineTemp = {QStringLiteral("mine.txt")},
                              const QStringList &onlineTemp = {QStringLiteral("mine.txt")}) {
            for (const bool withServers : {true, false}) {
                const char *finalVersion = withServers ? online : offline;
                if (!*finalVersion)
                    continue;
                QTest::addRow("%s, %s", name, withServers ? "with the servers" : "without them")
                    << withServers << stage << inGame << inStaging << inOld << stored << storedVersion << packages
                    << published << finalVersion << (withServers ? onlineTemp : offlineTemp);
            }
        };
        const QStringList updateBegun{QStringLiteral("ZarvekInstall.json"), QStringLiteral("extra.dat"),
                                      QStringLiteral("mine.txt")};

        // An update cut at each of its steps. Once its new game is marked
        // whole, the packages are not needed: the swap finishes without them.
        both("update cut while unpacking: unpacked again from its packages", "download", "1", "part", "", 5, "1",
             "all", 2, "2", "2");
        both("update unpacked, cut before it was marked whole: unpacked again", "download", "1", "2", "", 5, "1",
             "all", 2, "2", "2");
        both("update marked whole, cut before its first rename", "swap", "1", "2", "", 5, "1", "none", 2, "2", "2");
        both("update cut between its two renames", "swap", "", "2", "1", 5, "1", "none", 2, "2", "2");
        both("update renamed, cut before its status was saved", "swap", "2", "", "1", 5, "1", "none", 2, "2", "2");
        both("update saved, cut while the old game was removed", "swap", "2", "", "part", 6, "2", "all", 2, "2",
             "2");
        both("update saved, cut while its packages were removed", "swap", "2", "", "", 6, "2", "extra", 2, "2", "2");
        // Without a record nothing says which files are the launcher's but the package list.
        both("update saved, cut after its record went", "none", "2", "", "", 6, "2", "extra", 2, "2", "");
        // The extraction goes on with its own package, whatever is published since.
        both("update cut while unpacking, a newer version published since", "download", "1", "part", "", 5, "1",
             "all", 3, "2", "2");
        // Without its packages the servers are needed: until then the old game is played.
        both("update cut while unpacking, its packages gone", "download", "1", "part", "", 5, "1", "none", 2, "2",
             "1", {QStringLiteral("ZarvekInstall.json"), QStringLiteral("mine.txt")});
        // An update's download goes on where it stopped, its packages kept.
        both("update downloading, an earlier update's old folder left", "download", "1", "", "part", 2, "1",
             "extra", 2, "2", "1", updateBegun);
        // Shown Ready by a start without the servers, an update's download is
        // still begun: its verified packages stay for the player's next press.
        both("update downloading, a start without the servers showed the old game", "download", "1", "", "", 6, "1",
             "extra", 2, "1", "1", updateBegun, updateBegun);
        // A first installation.
        both("first install cut while unpacking", "download", "", "part", "", 5, "", "all", 2, "2", "2");
        both("first install marked whole, cut before its rename", "swap", "", "2", "", 5, "", "none", 2, "2", "2");
        // Installed: what is left of the launcher's downloads goes.
        both("installed, a package and its record left", "download", "2", "", "", 6, "2", "all", 2, "2", "2");
        both("installed, version unknown, a package left", "download", "2", "", "", 4, "2", "extra", 2, "2", "2");
        both("installed, update offered, a package of the installed version left", "download", "2", "", "", 8, "2",
             "extra", 3, "2", "2");
    }

    void startAfterACut()
    {
        QFETCH(QString, stage);
        QFETCH(QString, inGame);
        QFETCH(QString, inStaging);
        QFETCH(QString, inOld);
        QFETCH(int, stored);
        QFETCH(QString, storedVersion);
        QFETCH(QString, packages);
        QFETCH(int, published);
        QFETCH(QString, finalVersion);
        QFETCH(QStringList, tempAfter);
        QFETCH(bool, online);

        const QString round = online ? QStringLiteral("with the servers") : QStringLiteral("without the servers");
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        InstallRecord record = publish(published);
        QVERIFY(record.isValid());
        if (inGame.size() == 1)
            QVERIFY(writeGame(game(), inGame));
        if (!inStaging.isEmpty())
            QVERIFY(writeGame(staging(), QStringLiteral("2"), inStaging != QLatin1String("part")));
        if (!inOld.isEmpty())
            QVERIFY(writeGame(old(), QStringLiteral("1"), inOld != QLatin1String("part")));
        if (packages == QLatin1String("all"))
            QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(QStringLiteral("game.7z")), m_archive));
        if (packages != QLatin1String("none"))
            QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(QStringLiteral("extra.dat")), m_extra));
        // The player's own file in the folder they chose stays.
        QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(QStringLiteral("mine.txt")), "mine"));
        if (stage != QLatin1String("none")) {
            record.stage = stage == QLatin1String("swap") ? InstallRecord::Stage::Swap
                                                          : InstallRecord::Stage::Download;
            QVERIFY(record.save(temp()));
        }
        f.store->SetValue(kGameStatus, QString::number(stored));
        if (!storedVersion.isEmpty()) {
            f.store->SetValue(kCurrentGameVersion, storedVersion);
            f.store->SetValue(kGameExeMd5, QString::fromLatin1(exeMd5(storedVersion)));
        }
        f.store->SetValue(kNewGameVersion, QString::number(published));

        // Every save from here on is seen: none may store Ready without
        // the version and digest of the game that the folder holds.
        f.store->WaitForSaves();
        QMutex savesLock;
        QList<QJsonObject> saves;
        QThread *guiThread = QThread::currentThread();
        f.store->setEncipher([&, guiThread](const QString &plain, QString *error) {
            // The store's saves, not the copy written into the game folder.
            if (QThread::currentThread() != guiThread) {
                QMutexLocker lock(&savesLock);
                saves.append(QJsonDocument::fromJson(plain.toUtf8()).object());
            }
            return ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv, error);
        });
        auto plainSaves = qScopeGuard([this] {
            f.store->setEncipher([](const QString &plain, QString *error) {
                return ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv, error);
            });
        });

        if (online) {
            QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
            f.installer->RestoreGameStatus({});
        } else {
            f.installer->RestoreInstalledGame();
        }
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (isSettled(f.installer->GetGameStatus())
                                 || f.installer->GetGameStatus() == GameStatus::NotInstalled)
                                && f.installer->findChildren<ExtractionJob *>().isEmpty()
                                && !f.installer->isRemovingGameFolder() && !QFileInfo::exists(staging())
                                && !QFileInfo::exists(old());
                     },
                     60000),
                 qPrintable(round));

        QVERIFY2(folderFiles(game()) == gameFiles(finalVersion), qPrintable(round));
        QCOMPARE(f.installer->GetGameStatus(), GameStatus::Ready);
        QCOMPARE(f.value(kGameStatus), QStringLiteral("6"));
        QCOMPARE(f.value(kCurrentGameVersion), finalVersion);
        QCOMPARE(f.value(kGameExeMd5), QString::fromLatin1(exeMd5(finalVersion)));
        f.store->WaitForSaves();
        {
            QMutexLocker lock(&savesLock);
            for (const QJsonObject &save : qAsConst(saves)) {
                if (save.value(kGameStatus).toString() != QLatin1String("6"))
                    continue;
                QVERIFY2(save.value(kCurrentGameVersion).toString() == finalVersion, qPrintable(round));
                QVERIFY2(save.value(kGameExeMd5).toString() == QString::fromLatin1(exeMd5(finalVersion)),
                         qPrintable(round));
            }
        }
        // Once installed, none of the launcher's downloads is left but an
        // update's that is begun; the player's file is.
        const auto tempFiles = [this] {
            QStringList files = QDir(temp()).entryList(QDir::Files | QDir::Hidden);
            files.sort();
            return files;
        };
        tempAfter.sort();
        QTRY_VERIFY2(tempFiles() == tempAfter,
                     qPrintable(round + QLatin1Char(' ')
                                + tempFiles().join(QLatin1Char(' '))));
        // Nothing of a newer version was asked for: what was begun is finished.
        QVERIFY(f.server->requests(QStringLiteral("/cdn/v3/game.7z")).isEmpty());
        // Verified packages were not fetched again, and a game marked whole needs none.
        if (packages == QLatin1String("all") || stage == QLatin1String("swap"))
            QVERIFY(f.server->requests(QStringLiteral("/cdn/v2/game.7z")).isEmpty());
    }

    // A download of another package than the record's: the record's volumes
    // that the new package list does not name would stay for good, so they go
    // once the new package is recorded; what both name is kept.
    void volumesTheNewListNoLongerNamesGo()
    {
        f.store->SetValue(kGameCdnUrl, f.server->url(QStringLiteral("/cdn/")));
        InstallRecord old;
        old.version = 1;
        for (const QString &name : {QStringLiteral("game.7z.001"), QStringLiteral("game.7z.002"),
                                    QStringLiteral("game.7z.003")}) {
            old.files.append({f.server->url(QStringLiteral("/cdn/v1/") + name), QStringLiteral("aa"), 10, name,
                              QStringLiteral("None")});
            QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(name), "volume of version 1"));
        }
        QVERIFY(old.save(temp()));
        QVERIFY(TestFiles::writeFile(QDir(temp()).filePath(QStringLiteral("mine.txt")), "mine"));
        const QByteArray body = TestFiles::randomBytes(5000, 3);
        f.server->setContent(QStringLiteral("/cdn/v2/game.7z.001"), body);
        f.server->setJson(QStringLiteral("/cdn/Package.json"),
                          "{\"full_package_list\": [{\"unpack_size\": 100, \"game_version\": 2, "
                          "\"startup_exe_md5\": \"aa\", \"sub_package_list\": [{\"unpack_type\": \"7z\", \"md5\": \""
                              + QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex()
                              + "\", \"file_size\": 5000, \"sub_package_path\": \"v2/game.7z.001\"}]}]}");
        QCOMPARE(f.installer->LoadPackageInfo(f.installer->GetGameJsonUrlFromSource()), ErrorCode::Success);
        QSignalSpy extract(f.installer.get(), &GameInstaller::extractPackages);

        f.installer->SetGameStatus(GameStatus::Downloading);
        QCOMPARE(f.installer->DownloadGame(GameInstaller::Outcome()), ErrorCode::Success);
        // The packages in "temp" are checked first, off the GUI thread.
        QTRY_COMPARE(InstallRecord::load(temp()).version, qint64(2));
        QTRY_COMPARE_WITH_TIMEOUT(extract.count(), 1, 30000);
        const auto left = [this] {
            QStringList files = QDir(temp()).entryList(QDir::Files);
            files.sort();
            return files;
        };
        QTRY_COMPARE(left(), (QStringList{QStringLiteral("ZarvekInstall.json"), QStringLiteral("game.7z.001"),
                                          QStringLiteral("mine.txt")}));
        QCOMPARE(TestFiles::readFile(QDir(temp()).filePath(QStringLiteral("game.7z.001"))), body);
    }
};

QTEST_GUILESS_MAIN(InstallRecoveryTest)
#include "tst_installrecovery.moc"
