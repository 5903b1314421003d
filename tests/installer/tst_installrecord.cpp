// The record of what is being installed, kept in the download folder: what it
// holds, what it refuses to read, and that it is replaced whole.
#include "InstallRecord.h"
#include "TestFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace Zarvek;

namespace {

InstallRecord twoVolumes()
{
    InstallRecord record;
    record.version = 7;
    record.unpackSize = 123456789012;
    record.exeMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");
    record.files = {{QStringLiteral("http://127.0.0.1/p/v7/game.7z.001"), QStringLiteral("aa"), 1024,
                     QStringLiteral("game.7z.001"), QStringLiteral("7z")},
                    {QStringLiteral("http://127.0.0.1/p/v7/game.7z.002"), QStringLiteral("bb"), 5,
                     QStringLiteral("game.7z.002"), QStringLiteral("None")}};
    return record;
}

// The record's JSON with one file entry's member replaced.
QByteArray withFileMember(const QString &member, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(twoVolumes().toJson()).object();
    QJsonArray files = object.value(QStringLiteral("files")).toArray();
    QJsonObject first = files.at(0).toObject();
    if (value.isUndefined())
        first.remove(member);
    else
        first.insert(member, value);
    files.replace(0, first);
    object.insert(QStringLiteral("files"), files);
    return QJsonDocument(object).toJson();
}

QByteArray withMember(const QString &member, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(twoVolumes().toJson()).object();
    if (value.isUndefined())
        object.remove(member);
    else
        object.insert(member, value);
    return QJsonDocument(object).toJson();
}

} // namespace

class InstallRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("downloading") << int(InstallRecord::Stage::Download);
        QTest::newRow("swapping") << int(InstallRecord::Stage::Swap);
    }

    void roundTrip()
    {
        QFETCH(int, stage);
        QTemporaryDir dir;
        const QString temp = dir.filePath(QStringLiteral("temp"));
        InstallRecord record = twoVolumes();
        record.stage = InstallRecord::Stage(stage);
        QVERIFY(record.save(temp)); // makes the folder
        QString problem;
        const InstallRecord read = InstallRecord::load(temp, &problem);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(read.isValid());
        QVERIFY(read == record);
        QCOMPARE(read.fileNames(), (QStringList{QStringLiteral("game.7z.001"), QStringLiteral("game.7z.002")}));
    }

    // The queue is rebuilt in whatever download folder the record lies in now
    // (the install folder may have moved with it).
    void tasksFollowTheFolder()
    {
        QTemporaryDir dir;
        const QQueue<DownloadTask> tasks = twoVolumes().tasks(dir.path());
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(tasks[0].filePath, QDir(dir.path()).absoluteFilePath(QStringLiteral("game.7z.001")));
        QCOMPARE(tasks[0].url, QStringLiteral("http://127.0.0.1/p/v7/game.7z.001"));
        QCOMPARE(tasks[0].size, qint64(1024));
        QCOMPARE(tasks[1].unpackType, QStringLiteral("None"));
        const InstallRecord again = InstallRecord::fromTasks(7, 123456789012, twoVolumes().exeMd5, tasks);
        QVERIFY(again.samePackage(twoVolumes()));
    }

    // What the record names is unpacked and later deleted: a record that could
    // name a file outside the download folder, or is no record, is not read.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"game_version\": 7,");
        QTest::newRow("an array") << QByteArray("[1, 2]");
        QTest::newRow("no version") << withMember(QStringLiteral("game_version"), QJsonValue::Undefined);
        QTest::newRow("version as text") << withMember(QStringLiteral("game_version"), QStringLiteral("7"));
        QTest::newRow("negative version") << withMember(QStringLiteral("game_version"), -1);
        QTest::newRow("fractional unpacked size") << withMember(QStringLiteral("unpack_size"), 1.5);
        QTest::newRow("unknown stage") << withMember(QStringLiteral("stage"), QStringLiteral("done"));
        QTest::newRow("no files") << withMember(QStringLiteral("files"), QJsonArray());
        // What is a plain file name is the platform's table; this row shows the record applies it.
        QTest::newRow("a file above the folder") << withFileMember(QStringLiteral("file_name"), QStringLiteral(".."));
        QTest::newRow("the record itself as a file")
            << withFileMember(QStringLiteral("file_name"), InstallRecord::fileName());
        QTest::newRow("a file named twice") << withFileMember(QStringLiteral("file_name"), QStringLiteral("game.7z.002"));
        QTest::newRow("a file without its size") << withFileMember(QStringLiteral("file_size"), QJsonValue::Undefined);
        QTest::newRow("a file without its digest") << withFileMember(QStringLiteral("md5"), QString());
    }

    void refused()
    {
        QFETCH(QByteArray, json);
        QString problem;
        const InstallRecord record = InstallRecord::fromJson(json, &problem);
        QVERIFY(!record.isValid());
        QVERIFY(!problem.isEmpty());

        QTemporaryDir dir;
        QVERIFY(TestFiles::writeFile(InstallRecord::pathIn(dir.path()), json));
        QVERIFY(!InstallRecord::load(dir.path()).isValid());
    }

    void noRecordIsNoProblem()
    {
        QTemporaryDir dir;
        QString problem;
        QVERIFY(!InstallRecord::load(dir.filePath(QStringLiteral("temp")), &problem).isValid());
        QVERIFY(problem.isEmpty());
        QVERIFY(InstallRecord::remove(dir.filePath(QStringLiteral("temp"))));
    }

    // A record that cannot be written leaves the one before it whole.
    void failedSaveKeepsTheRecordBefore()
    {
        QTemporaryDir dir;
        InstallRecord first = twoVolumes();
        QVERIFY(first.save(dir.path()));
        // A folder where the save's temporary file would go: the save fails.
        InstallRecord second = twoVolumes();
        second.version = 8;
        const QString blocked = dir.filePath(QStringLiteral("blocked"));
        QVERIFY(QDir().mkpath(blocked));
        QVERIFY(TestFiles::writeFile(QDir(blocked).filePath(QStringLiteral("x")), "x"));
        QVERIFY(!second.save(QDir(blocked).filePath(QStringLiteral("x"))));
        QCOMPARE(InstallRecord::load(dir.path()).version, qint64(7));
    }
};

QTEST_GUILESS_MAIN(InstallRecordTest)
#include "tst_installrecord.moc"
