/*
 * Exercises the launcher's configuration store on real files: an enciphered JSON file in a
 * temporary folder and its mirror in QSettings. A typical test writes the file with encipher and
 * writeRaw, opens a store through makeStore, calls Init, changes values and reads the file back
 * with readConfig. Saves run on a worker, so a changed value is looked up in the file after
 * WaitForSaves or after the store is destroyed. Messages to the user are counted through the
 * RecordingNotifier. The program also starts itself as a child that saves in a loop until it is
 * killed.
 */
#include "ConfigCipher.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "RecordingNotifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

#include <csignal>
#include <memory>

using namespace Zarvek;

namespace {

// Reports go to a closed port: refused at once, never slow.
const QUrl kNowhere(QStringLiteral("http://127.0.0.1:1/report"));

// Gives the bytes of a configuration file: the cipher's hex digits as Latin-1 text, under the same
// key and vector that readConfig uses.
QByteArray encipher(const QByteArray &plain)
{
    return ConfigCipher::encrypt(QString::fromUtf8(plain), kConfigAesKey, kConfigAesIv).toLatin1();
}

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failing QVERIFY returns from this helper alone: the test is marked as failed, but its next
    // line still runs.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a caller that must tell a missing file from
    // an empty one has to check for it separately.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readConfig(const QString &path)
{
    // Nothing is reported on failure: hex that cannot be deciphered or parsed ends as an empty
    // object, in which toInt() gives 0 and toString() an empty text. Comparisons with a real value
    // then fail.
    const QString plain = ConfigCipher::decrypt(QString::fromLatin1(readRaw(path)), kConfigAesKey, kConfigAesIv);
    return QJsonDocument::fromJson(plain.toUtf8()).object();
}

// Opens a store on the folder without loading it; the caller decides when Init runs. Step reports
// are sent to the closed port before anything else happens, so no test depends on a server.
std::unique_ptr<LauncherConfigurator> makeStore(const QString &dir)
{
    auto store = std::make_unique<LauncherConfigurator>(dir);
    store->stepLogger().setEndpoints(kNowhere, kNowhere);
    store->stepLogger().setTimeoutSeconds(5);
    return store;
}

// Has no uuid, gameInstallDir or currentLauncherVersion, so Init has to supply them. The ids are
// numbers here, which shows whether a save keeps the type of values it does not touch.
const QByteArray kShipped = "{\"pf\": 3, \"channel_id\": 7, \"g\": 5, \"packageVersion\": 1000,"
    "                                \"zkChannelId\": 42, \"zkChannelIdSecond\": 43}";

// A child run saves in a loop until it is killed (ZARVEK_SAVE_LOOP_DIR names the folder).
int saveLoop()
{
    auto store = makeStore(qEnvironmentVariable("ZARVEK_SAVE_LOOP_DIR"));
    // Exit code 3 ends the child early; the parent then finds it no longer running and fails.
    if (store->Init() != ErrorCode::Success)
        return 3;
    for (quint64 i = 0;; ++i) {
        store->SetValue(QStringLiteral("counter"), QString::number(i));
        // The length changes from 1 to 19999 characters, so successive files differ in size and a
        // file mixed from two saves would not decipher to valid JSON.
        store->SetValue(QStringLiteral("payload"), QString(int(QRandomGenerator::global()->bounded(1, 20000)), 'p'));
        // Waiting at each sixteenth turn keeps the saves from falling far behind the changes. Turn
        // 0 waits too, which is why the message below can claim that a save has landed; the two
        // steps must stay in this order.
        if (i % 16 == 0)
            store->WaitForSaves();
        if (i == 0) {
            // Tells the test that a save has landed, so its kill falls among saves.
            std::fputs("saved\n", stdout);
            // Standard output is a pipe here and buffered as a block, so without the flush the
            // parent would wait in vain for the line.
            std::fflush(stdout);
        }
    }
}

} // namespace

class ConfiguratorTest : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, since the mirror's path stays the same for the whole
    // process, while m_dir is replaced for each test.
    QTemporaryDir m_settingsHome;
    std::unique_ptr<QTemporaryDir> m_dir;
    // The store is not handed this object; tests read from it which messages were shown, with
    // title, text, icon and thread.
    std::unique_ptr<RecordingNotifier> m_notifier;

    QString configPath() const { return m_dir->filePath("configure.dll"); }

    // Empties the settings that the store mirrors its values to. Without it, a test of a missing
    // file could find the values of an earlier test and rebuild from them.
    static void clearMirror()
    {
        QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
        mirror.clear();
        // Writes the emptied settings to disk at once instead of at some later turn of an event
        // loop.
        mirror.sync();
    }

private slots:
    void initTestCase()
    {
        // Moves the mirror into a temporary folder, away from the user's real settings. Qt settles
        // the path at the first use of QSettings, so this has to come before init() calls
        // clearMirror. Child processes inherit the variable and so share the mirror.
        qputenv("XDG_CONFIG_HOME", m_settingsHome.path().toUtf8());
    }

    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_notifier = std::make_unique<RecordingNotifier>();
        clearMirror();
    }

    void cleanup()
    {
        // The old notifier has to go here: in init(), make_unique builds the new one before the
        // assignment destroys the old, and two would exist at once.
        m_notifier.reset();
    }

    void shippedFileLoadsWithDefaults()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->GetValue(kPf), QStringLiteral("3"));
        QCOMPARE(store->GetValue(kChannelId), QStringLiteral("7"));
        // An unknown key reads as a null string, not merely an empty one.
        QVERIFY(store->GetValue(QStringLiteral("absent")).isNull());
        QCOMPARE(store->GetValue(kGameInstallDir), QDir::cleanPath(m_dir->path()));
        // The file names no current version, so the number in packageVersion is taken over as
        // text.
        QCOMPARE(store->GetValue(kCurrentLauncherVersion), QStringLiteral("1000"));
        const QString uuid = store->GetValue(kUuid);
        // 32 hex digits and 4 hyphens; QUuid's default form has braces too and would be 38
        // characters long.
        QCOMPARE(uuid.size(), 36);
        QVERIFY(!uuid.contains('{') && !uuid.contains('}'));
        QCOMPARE(m_notifier->count(), 0);

        store.reset(); // waits for its saves
        const QJsonObject saved = readConfig(configPath());
        QCOMPARE(saved.value(kUuid).toString(), uuid);
        QCOMPARE(saved.value(kZkChannelId).toInt(), 42); // unused keys survive, as they were
        QCOMPARE(saved.value(kCurrentLauncherVersion).toString(), QStringLiteral("1000"));

        // The next start finds the defaults and keeps the same identity.
        auto again = makeStore(m_dir->path());
        QCOMPARE(again->Init(), ErrorCode::Success);
        QCOMPARE(again->GetValue(kUuid), uuid);
    }

    void valuesAsText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("text") << QByteArray("\"abc\"") << "abc";
        QTest::newRow("whole number") << QByteArray("12") << "12";
        // Larger than a 32-bit int can hold (2147483647), so a conversion through int would show
        // here.
        QTest::newRow("large whole number") << QByteArray("4000000000") << "4000000000";
        QTest::newRow("boolean") << QByteArray("true") << "true";
        // QCOMPARE treats a null and an empty string as equal, so these three rows accept either.
        QTest::newRow("null") << QByteArray("null") << "";
        QTest::newRow("array") << QByteArray("[1]") << "";
        QTest::newRow("object") << QByteArray("{\"a\": 1}") << "";
    }
    void valuesAsText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        // The three keys that Init would otherwise fill in are present, so the loaded values are
        // just those of the file.
        writeRaw(configPath(), encipher("{\"uuid\": \"u\", \"gameInstallDir\": \"/x\", \"currentLauncherVersion\": \"1\", \"value\": " + json + "}"));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->GetValue("value"), text);
    }

    void unknownKeysSurviveManySaves()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        for (int i = 0; i < 50; ++i)
            store->SetValue(kBackgroundUrl, QStringLiteral("http://127.0.0.1/page/%1").arg(i));
        store->WaitForSaves();
        // The last turn has i = 49, so a save of an older state that landed last would show as a
        // smaller page number.
        const QJsonObject saved = readConfig(configPath());
        QCOMPARE(saved.value(kZkChannelId).toInt(), 42);
        QCOMPARE(saved.value(kZkChannelIdSecond).toInt(), 43);
        QCOMPARE(saved.value(kBackgroundUrl).toString(), QStringLiteral("http://127.0.0.1/page/49"));
    }

    // Makes 200 changes to seven keys without waiting in between, so that changes and saves
    // overlap. Destroying the store must finish the saves, and the file must then hold the newest
    // value for each key.
    void concurrentChangesEndWithLastValues()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        for (int i = 0; i < 200; ++i)
            store->SetValue(QStringLiteral("key%1").arg(i % 7), QStringLiteral("value %1").arg(i));
        store.reset();
        const QJsonObject saved = readConfig(configPath());
        for (int k = 0; k < 7; ++k) {
            // Finds the largest i up to 199 with i % 7 == k. For k = 0, 199 % 7 is 3, giving 196;
            // for k = 4, 195 % 7 is 6, giving 193.
            const int last = 199 - ((199 - k) % 7);
            QCOMPARE(saved.value(QStringLiteral("key%1").arg(k)).toString(), QStringLiteral("value %1").arg(last));
        }
    }

    void emptyValueRefused()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->SetValue(kBackgroundUrl, "http://127.0.0.1/a"), ErrorCode::Success);
        store->WaitForSaves();
        // Key and vector are fixed, so equal contents give equal bytes and the file can be
        // compared without deciphering it.
        const QByteArray before = readRaw(configPath());
        QCOMPARE(store->SetValue(kBackgroundUrl, QString()), ErrorCode::EmptyValue);
        QCOMPARE(store->SetValue(kBackgroundUrl, QStringLiteral("")), ErrorCode::EmptyValue);
        store->WaitForSaves();
        QCOMPARE(store->GetValue(kBackgroundUrl), QStringLiteral("http://127.0.0.1/a"));
        QCOMPARE(readRaw(configPath()), before);
    }

    // Values that only hold together go in one save: no file ever holds one
    // without the others, and an empty one keeps all of them out.
    void severalValuesInOneSave_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("saves");
        QTest::newRow("both stored together") << "6" << "9" << 0 << 1;
        QTest::newRow("an empty version keeps the status out") << "6" << "" << 2 << 0;
        QTest::newRow("an empty status keeps the version out") << "" << "9" << 2 << 0;
    }

    void severalValuesInOneSave()
    {
        QFETCH(QString, status);
        QFETCH(QString, version);
        QFETCH(int, result);
        QFETCH(int, saves);
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        // Init saves the defaults it filled in. Those saves must end before the cipher is
        // replaced, or they would be counted in written.
        store->WaitForSaves();
        QList<QJsonObject> written;
        // The cipher runs on the save's worker while this thread owns the list, hence the lock.
        QMutex writtenLock;
        // Wraps the real cipher to record the plain JSON of each save. The function refers to
        // locals declared after store, which are destroyed before it, so no save may still be
        // running when the test ends.
        store->setEncipher([&](const QString &plain, QString *error) {
            QMutexLocker lock(&writtenLock);
            written.append(QJsonDocument::fromJson(plain.toUtf8()).object());
            return ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv, error);
        });

        QCOMPARE(toInt(store->SetValues({{kGameStatus, status}, {kCurrentGameVersion, version}})), result);
        store->WaitForSaves();
        // One save for two values shows that they went out together; two saves would leave a
        // moment with a file holding one of them.
        QCOMPARE(written.size(), saves);
        for (const QJsonObject &snapshot : qAsConst(written)) {
            QCOMPARE(snapshot.value(kGameStatus).toString(), status);
            QCOMPARE(snapshot.value(kCurrentGameVersion).toString(), version);
        }
        // The shipped file has neither key, so after a refusal both must still be absent from the
        // file, the store and the mirror.
        QCOMPARE(readConfig(configPath()).value(kGameStatus).toString(), result == 0 ? status : QString());
        QCOMPARE(store->GetValue(kCurrentGameVersion), result == 0 ? version : QString());
        QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
        QCOMPARE(mirror.value(kGameStatus).toString(), result == 0 ? status : QString());
    }

    void missingFileRebuiltFromMirror()
    {
        writeRaw(configPath(), encipher(kShipped));
        QString uuid;
        {
            // The block ends the first store, and with it its saves, before the file is removed; a
            // late save would create the file again and no rebuild would be tested.
            auto store = makeStore(m_dir->path());
            QCOMPARE(store->Init(), ErrorCode::Success);
            uuid = store->GetValue(kUuid);
        }
        QVERIFY(QFile::remove(configPath()));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->GetValue(kUuid), uuid);
        QCOMPARE(store->GetValue(kPf), QStringLiteral("3"));
        // Read without WaitForSaves, so the test relies on the rebuilt file being on disk when
        // Init returns.
        QCOMPARE(readConfig(configPath()).value(kUuid).toString(), uuid);
    }

    // The mirror's own key ("lastDateTime", which only the mirror holds) is
    // not part of the configuration: a rebuilt file never holds it.
    void rebuildLeavesTheMirrorsOwnKeyOut()
    {
        writeRaw(configPath(), encipher(kShipped));
        {
            auto store = makeStore(m_dir->path());
            QCOMPARE(store->Init(), ErrorCode::Success);
        }
        {
            // The block's end destroys the QSettings object and so writes the value out before the
            // next store reads the mirror.
            QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
            mirror.setValue(QStringLiteral("lastDateTime"), QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        }
        QVERIFY(QFile::remove(configPath()));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->GetValue(kPf), QStringLiteral("3"));
        QVERIFY(store->GetValue(QStringLiteral("lastDateTime")).isNull());
        QVERIFY(!readConfig(configPath()).contains(QStringLiteral("lastDateTime")));
    }

    // A save that cannot encipher shows its box on the GUI thread, never on the
    // save's worker, where a widget must not be made.
    void cipherFailureBoxOnTheGuiThread()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        // Lets the saves begun by Init finish with the real cipher, so that the bytes taken next
        // are final and the failing cipher meets one save.
        store->WaitForSaves();
        const QByteArray before = readRaw(configPath());
        store->setEncipher([](const QString &, QString *error) {
            *error = QStringLiteral("cipher refused");
            return QString();
        });
        // Success means that the value was accepted; enciphering comes later, on the worker, and
        // cannot change this result.
        QCOMPARE(store->SetValue(kBackgroundUrl, QStringLiteral("http://127.0.0.1/b")), ErrorCode::Success);
        store->WaitForSaves();
        // The save ended on its worker; the box waits for the GUI thread's loop.
        QCOMPARE(m_notifier->count(), 0);
        // QTRY_COMPARE runs the event loop while it waits, which is what lets the queued message
        // appear.
        QTRY_COMPARE(m_notifier->count(), 1);
        const RecordingNotifier::Notice notice = m_notifier->notices().first();
        QCOMPARE(notice.title, QStringLiteral("加密出错"));
        QCOMPARE(notice.text, QStringLiteral("cipher refused"));
        QCOMPARE(notice.thread, QCoreApplication::instance()->thread());
        // The cipher fails before anything is written, so the previous file must remain byte for
        // byte.
        QCOMPARE(readRaw(configPath()), before);
    }

    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        // "missing" matches neither branch of the test, so no file is made, and init() has emptied
        // the mirror: nothing is left to rebuild from.
        QTest::newRow("no file and an empty mirror") << QByteArray() << "missing" << int(ErrorCode::ConfigInvalid) << "严重错误";
        QTest::newRow("empty file") << QByteArray() << "write" << int(ErrorCode::ConfigInvalid) << "严重错误";
        QTest::newRow("not enciphered") << QByteArray(kShipped) << "write" << int(ErrorCode::ConfigInvalid) << "严重错误";
        // This row and the next two decipher correctly and fail later: two are JSON but no object,
        // and one is cut off after a comma.
        QTest::newRow("JSON array") << encipher("[]") << "write" << int(ErrorCode::ConfigInvalid) << "严重错误";
        QTest::newRow("JSON number") << encipher("12") << "write" << int(ErrorCode::ConfigInvalid) << "严重错误";
        QTest::newRow("truncated JSON") << encipher("{\"pf\": 3,") << "write" << int(ErrorCode::ConfigInvalid) << "严重错误";
        // A folder with the file's name makes opening fail even for a user whom file permissions
        // do not stop, and leads to a different code and title.
        QTest::newRow("cannot be opened") << QByteArray() << "folder" << int(ErrorCode::ConfigReadFailed) << "提示";
    }
    void loadFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, how);
        QFETCH(int, code);
        QFETCH(QString, title);
        if (how == "write")
            writeRaw(configPath(), content);
        else if (how == "folder")
            QVERIFY(QDir().mkpath(configPath()));
        auto store = makeStore(m_dir->path());
        QCOMPARE(int(store->Init()), code);
        QCOMPARE(m_notifier->count(), 1);
        QCOMPARE(m_notifier->notices().at(0).title, title);
        QCOMPARE(m_notifier->notices().at(0).icon, Platform::Notifier::Icon::Critical);
    }

    // After a failed load the map is incomplete: a save would replace the file
    // and lose the platform and channel ids, and a value in the mirror would
    // rebuild a file holding nothing else. Nothing is written, and the version
    // is not taken.
    void failedLoadNeverSaves()
    {
        // 40 digits are 20 bytes, which is not a whole number of 16-byte blocks, so the text
        // cannot be deciphered.
        const QByteArray broken = encipher(kShipped).left(40);
        writeRaw(configPath(), broken);
        auto store = makeStore(m_dir->path());
        QVERIFY(store->UpdateConfigureJson({"ZarvekLauncher", "1002"}));
        QVERIFY(store->GetValue(kCurrentLauncherVersion).isNull());
        store->SetValue(kBackgroundUrl, QStringLiteral("http://127.0.0.1:9/news"));
        store->WaitForSaves();
        QCOMPARE(readRaw(configPath()), broken);
        // Loading again must report the same failure and must not write the version or the address
        // given before.
        QCOMPARE(store->Init(), ErrorCode::ConfigInvalid);
        QCOMPARE(readRaw(configPath()), broken);
        QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
        QVERIFY(mirror.childKeys().isEmpty());
    }

    // Arguments that are not a plain unsigned decimal number leave the version at 1000, which
    // comes from packageVersion in the shipped file.
    void versionArgumentStored_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("version"); // "currentLauncherVersion" afterwards
        QTest::newRow("a version number") << "1002" << "1002";
        QTest::newRow("leading zeros read as the number") << "01002" << "1002";
        QTest::newRow("letters are no version") << "abc" << "1000";
        QTest::newRow("a negative number is no version") << "-5" << "1000";
        QTest::newRow("a sign is no version") << "+5" << "1000";
        QTest::newRow("blanks are no version") << " 5" << "1000";
        QTest::newRow("a switch is no version") << "--renderer-cmd-prefix=touch" << "1000";
        // This is 2^64, one more than an unsigned 64-bit number holds; the next row is the largest
        // that fits.
        QTest::newRow("beyond 64 bits is no version") << "18446744073709551616" << "1000";
        QTest::newRow("the largest version") << "18446744073709551615" << "18446744073709551615";
    }

    void versionArgumentStored()
    {
        QFETCH(QString, argument);
        QFETCH(QString, version);
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        // Called before Init, as the argument must survive the load and win over the version
        // derived from the file.
        QVERIFY(store->UpdateConfigureJson({"ZarvekLauncher", argument}));
        QCOMPARE(store->Init(), ErrorCode::Success);
        QCOMPARE(store->GetCurrentLauncherVersion(), version);
        store.reset();
        // toVariant reads the value whether it is stored as text or as a number; the largest
        // version does not fit a double exactly and would come back changed.
        QCOMPARE(readConfig(configPath()).value(kCurrentLauncherVersion).toVariant().toString(), version);
        QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName);
        QCOMPARE(mirror.value(kCurrentLauncherVersion).toString(), version);
    }

    void leftoverLockOfTheSettings_data()
    {
        QTest::addColumn<QByteArray>("content"); // "" for an empty lock
        QTest::addColumn<bool>("kept");
        const QByteArray host = QSysInfo::machineHostName().toUtf8();
        QTest::newRow("empty, killed before its owner's line") << QByteArray() << false;
        QTest::newRow("not a lock line") << QByteArray("garbage") << false;
        // A lock file holds process id, program name and host, one per line. The id is far above
        // what Linux hands out, so no such process exists. The host must be this one, as Qt cannot
        // look up processes of another machine.
        QTest::newRow("owner gone") << QByteArray("999999999\nZarvekLauncher\n" + host + "\n") << false;
        // This test is the owner named in the lock: a running process whose lock must be left
        // alone.
        QTest::newRow("owner alive") << QByteArray::number(QCoreApplication::applicationPid()) + "\n"
                                            + QCoreApplication::applicationName().toUtf8() + "\n" + host + "\n"
                                     << true;
    }

    // The settings' lock of a killed launcher: without removal the next start
    // waits out Qt's stale time (30 s) at its first save of the settings.
    void leftoverLockOfTheSettings()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        auto store = makeStore(m_dir->path());
        const QString lockPath =
            QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName).fileName()
            + QStringLiteral(".lock");
        // No settings may have been saved yet, in which case the folder for the lock does not
        // exist.
        QVERIFY(QDir().mkpath(QFileInfo(lockPath).absolutePath()));
        writeRaw(lockPath, content);

        store->RemoveLeftovers();
        // Checked before the probe, since QLockFile can itself remove a lock whose owner is gone
        // and would hide that RemoveLeftovers left it there.
        QCOMPARE(QFile::exists(lockPath), kept);
        QLockFile probe(lockPath);
        QCOMPARE(probe.tryLock(0), !kept);
        probe.unlock();
        // unlock() does nothing for a lock the probe did not get, so the kept one is removed by
        // hand; left in place, it would hold up the settings in later tests.
        QFile::remove(lockPath);
    }

    // A save killed before its rename leaves "<name>.XXXXXX" beside the file
    // (where the file system cannot keep it unnamed until the rename).
    void leftoverSavesGo()
    {
        writeRaw(configPath(), encipher(kShipped));
        const QString settingsPath =
            QSettings(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName).fileName();
        QVERIFY(QDir().mkpath(QFileInfo(settingsPath).absolutePath()));
        writeRaw(settingsPath + QStringLiteral(".Q1w2E3"), "half");
        // Near misses that must stay: suffixes of three and seven characters, another file's name,
        // and "backup", which has six characters like a real leftover, so length alone cannot be
        // the rule.
        const QStringList kept{m_dir->filePath("configure.dll.bak"), m_dir->filePath("configure.dll.a1b2c3d"),
                               m_dir->filePath("configure.dll.backup"), m_dir->filePath("other.dll.a1b2c3")};
        for (const QString &path : kept)
            writeRaw(path, "keep");
        writeRaw(m_dir->filePath("configure.dll.x7Kp2Q"), "half");

        auto store = makeStore(m_dir->path());
        store->RemoveLeftovers();
        QVERIFY(!QFile::exists(settingsPath + QStringLiteral(".Q1w2E3")));
        // entryList sorts by name, so the order of the expected list matters. other.dll.a1b2c3
        // lies outside the pattern and is covered by the loop below.
        QCOMPARE(QDir(m_dir->path()).entryList({"configure.dll.*"}, QDir::Files),
                 (QStringList{"configure.dll.a1b2c3d", "configure.dll.backup", "configure.dll.bak"}));
        for (const QString &path : kept)
            QVERIFY2(QFile::exists(path), qPrintable(path));
        QCOMPARE(readConfig(configPath()).value(kPf).toInt(), 3);
    }

    void versions()
    {
        // An object without keys is still a valid configuration, unlike the array and the number
        // in loadFailures.
        writeRaw(configPath(), encipher("{}"));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        // No new version known reads as 0.
        store->ApplyNewGameVersion();
        QCOMPARE(store->GetValue(kCurrentGameVersion), QStringLiteral("0"));
        store->SetValue(kNewGameVersion, "17");
        store->ApplyNewGameVersion();
        QCOMPARE(store->GetValue(kCurrentGameVersion), QStringLiteral("17"));
        QCOMPARE(store->GetLauncherDir(), QDir(m_dir->path()).absolutePath());
    }

    void saveToWritesACopy()
    {
        writeRaw(configPath(), encipher(kShipped));
        auto store = makeStore(m_dir->path());
        QCOMPARE(store->Init(), ErrorCode::Success);
        QVERIFY(store->SaveTo(m_dir->filePath("copy.dll")));
        QCOMPARE(readConfig(m_dir->filePath("copy.dll")).value(kPf).toInt(), 3);
        // SaveTo does not create the folder; it reports the failure through its result.
        QVERIFY(!store->SaveTo(m_dir->filePath("missing-folder/copy.dll")));

        // A copy with values of its own leaves the store's as they are.
        QVERIFY(store->SaveTo(m_dir->filePath("changed.dll"), {{kGameStatus, QStringLiteral("6")}}));
        QCOMPARE(readConfig(m_dir->filePath("changed.dll")).value(kGameStatus).toString(), QStringLiteral("6"));
        QCOMPARE(readConfig(m_dir->filePath("changed.dll")).value(kPf).toInt(), 3);
        // The status went into the copy's contents without passing through the store's own values.
        QVERIFY(store->GetValue(kGameStatus).isNull());
    }

    // Kill a process in the middle of its saves, many times: the file always loads.
    void crashMidSaveLeavesLoadableFile()
    {
        // Written once, before the loop, so later rounds start from whatever the previous kill
        // left behind.
        writeRaw(configPath(), encipher(kShipped));
        for (int round = 0; round < 6; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("ZARVEK_SAVE_LOOP_DIR", m_dir->path());
            child.setProcessEnvironment(env);
            // Starts this same program; main() sees the variable and runs saveLoop instead of the
            // tests.
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(child.waitForStarted(10000));
            QVERIFY(child.waitForReadyRead(30000));
            // Waits 100, 237, 374, 511, 648 and 785 ms, so that the kills fall at different points
            // of a save.
            QTest::qWait(100 + 137 * round);
            // Confirms that the kill hits a working child and not one that had already ended
            // because its load failed.
            QCOMPARE(child.state(), QProcess::Running);
            ::kill(pid_t(child.processId()), SIGKILL);
            // The child must be gone before the file is read, or it could still be changing it.
            QVERIFY(child.waitForFinished(10000));

            auto store = makeStore(m_dir->path());
            QCOMPARE(store->Init(), ErrorCode::Success);
            // The shipped file has no counter, so a value shows that the child's saves really
            // reached the disk.
            QVERIFY(!store->GetValue("counter").isEmpty());
            QCOMPARE(store->GetValue(kPf), QStringLiteral("3"));
        }
        // A load that failed or needed to tell the user something would have been recorded in one
        // of the six rounds.
        QCOMPARE(m_notifier->count(), 0);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Decided before the tests are set up: a child that ran them would start children of its own.
    // This choice is why main() is written out instead of coming from a QTest macro.
    if (qEnvironmentVariableIsSet("ZARVEK_SAVE_LOOP_DIR"))
        return saveLoop();
    ConfiguratorTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configurator.moc"
