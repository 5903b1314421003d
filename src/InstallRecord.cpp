/*
 * Keeps a JSON record in the download folder of the package being installed, so that its download
 * queue can be rebuilt later. fromTasks boils a queue down to a record and tasks turns it back
 * into one; toJson and fromJson carry the record to and from text, and load, save and remove
 * handle the file. Reading is strict: one bad entry refuses the whole record. A record with an
 * empty file list stands for "none", since fromJson accepts no such record.
 */
#include "InstallRecord.h"

#include "platform/FileNames.h"
#include "platform/FileOperations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace Zarvek {

namespace {

const QString kVersion = QStringLiteral("game_version");
const QString kUnpackSize = QStringLiteral("unpack_size");
const QString kExeMd5 = QStringLiteral("startup_exe_md5");
const QString kStage = QStringLiteral("stage");
const QString kFiles = QStringLiteral("files");
const QString kUrl = QStringLiteral("url");
const QString kMd5 = QStringLiteral("md5");
const QString kSize = QStringLiteral("file_size");
const QString kFileName = QStringLiteral("file_name");
const QString kUnpackType = QStringLiteral("unpack_type");

// A record is small: anything larger is no record of ours.
const qint64 kLargestRecord = 4 * 1024 * 1024;

// Whole numbers only, within what a JSON number holds exactly.
bool readCount(const QJsonValue &value, qint64 *count)
{
    // A missing key gives an undefined value, so it is refused here just as a number written as a
    // string is.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the casts, which are undefined for a double outside qint64. The
    // round trip then catches fractions: 1.5 becomes 1, which differs from 1.5.
    if (number < 0 || number > 9007199254740992.0 || number != static_cast<double>(static_cast<qint64>(number)))
        return false;
    *count = static_cast<qint64>(number);
    return true;
}

// toJson writes this text and fromJson compares against it, so both sides change together; a
// changed word makes records already on disk unreadable.
QString stageName(InstallRecord::Stage stage)
{
    return stage == InstallRecord::Stage::Swap ? QStringLiteral("swap") : QStringLiteral("download");
}

} // namespace

QString InstallRecord::fileName()
{
    return QStringLiteral("ZarvekInstall.json");
}

QString InstallRecord::pathIn(const QString &downloadFolder)
{
    return QDir(downloadFolder).filePath(fileName());
}

// Only the last part of each task's path is kept, so "C:/dl/a.zip" is recorded as "a.zip" and the
// record does not depend on where the folder lies. The stage keeps its default.
InstallRecord InstallRecord::fromTasks(qint64 version, qint64 unpackSize, const QString &exeMd5,
                                       const QQueue<DownloadTask> &tasks)
{
    InstallRecord record;
    record.version = version;
    record.unpackSize = unpackSize;
    record.exeMd5 = exeMd5;
    for (const DownloadTask &task : tasks)
        record.files.append({task.url, task.md5, task.size, QFileInfo(task.filePath).fileName(), task.unpackType});
    return record;
}

// Reverses fromTasks: each bare name is joined to the folder given now, and the queue keeps the
// order of the record.
QQueue<DownloadTask> InstallRecord::tasks(const QString &downloadFolder) const
{
    const QDir folder(downloadFolder);
    QQueue<DownloadTask> queue;
    for (const File &file : files) {
        DownloadTask task;
        task.url = file.url;
        task.md5 = file.md5;
        task.filePath = folder.absoluteFilePath(file.fileName);
        task.size = file.size;
        task.unpackType = file.unpackType;
        queue.enqueue(task);
    }
    return queue;
}

QStringList InstallRecord::fileNames() const
{
    QStringList names;
    for (const File &file : files)
        names.append(file.fileName);
    return names;
}

// The stage is left out, so a record still matches its package after moving from download to swap.
// The files must agree in order as well as in content.
bool InstallRecord::samePackage(const InstallRecord &other) const
{
    return version == other.version && unpackSize == other.unpackSize && exeMd5 == other.exeMd5
        && files == other.files;
}

QByteArray InstallRecord::toJson() const
{
    QJsonArray list;
    for (const File &file : files) {
        // JSON numbers are doubles, which hold whole numbers exactly up to 2^53, the same limit
        // that readCount applies on the way back.
        list.append(QJsonObject{{kUrl, file.url},
                                {kMd5, file.md5},
                                {kSize, static_cast<double>(file.size)},
                                {kFileName, file.fileName},
                                {kUnpackType, file.unpackType}});
    }
    const QJsonObject object{{kVersion, static_cast<double>(version)},
                             {kUnpackSize, static_cast<double>(unpackSize)},
                             {kExeMd5, exeMd5},
                             {kStage, stageName(stage)},
                             {kFiles, list}};
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Each refusal returns a default record, never the half-filled one. The problem text is optional
// and is left untouched on success.
InstallRecord InstallRecord::fromJson(const QByteArray &json, QString *problem)
{
    const auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return InstallRecord();
    };
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();

    InstallRecord record;
    if (!readCount(object.value(kVersion), &record.version))
        return refuse(QStringLiteral("no version"));
    if (!readCount(object.value(kUnpackSize), &record.unpackSize))
        return refuse(QStringLiteral("no unpacked size"));
    // A missing digest of the executable reads as an empty string and is accepted, unlike a
    // missing version or size.
    record.exeMd5 = object.value(kExeMd5).toString();
    const QString stage = object.value(kStage).toString();
    // A missing stage reads as an empty string, matches neither name and is refused with the
    // unknown ones.
    if (stage == stageName(Stage::Swap))
        record.stage = Stage::Swap;
    else if (stage != stageName(Stage::Download))
        return refuse(QStringLiteral("unknown stage \"%1\"").arg(stage));

    // The names say which files of the download folder are the launcher's, to
    // unpack and later to delete: each must stay inside that folder, be named
    // once, and not be the record itself.
    QSet<QString> names;
    // A missing or mistyped list reads as an empty array, which the check after the loop refuses.
    for (const QJsonValue &value : object.value(kFiles).toArray()) {
        const QJsonObject entry = value.toObject();
        File file;
        file.url = entry.value(kUrl).toString();
        file.md5 = entry.value(kMd5).toString();
        file.fileName = entry.value(kFileName).toString();
        file.unpackType = entry.value(kUnpackType).toString();
        if (!readCount(entry.value(kSize), &file.size))
            return refuse(QStringLiteral("a file without its size"));
        // Names are compared in lower case because "Data.zip" and "data.zip" are one file on a
        // file system that ignores case.
        if (!Platform::isPlainFileName(file.fileName) || file.fileName == fileName()
            || names.contains(file.fileName.toLower()))
            return refuse(QStringLiteral("a file name refused: \"%1\"").arg(file.fileName));
        if (file.md5.isEmpty())
            return refuse(QStringLiteral("a file without its digest"));
        names.insert(file.fileName.toLower());
        record.files.append(file);
    }
    if (record.files.isEmpty())
        return refuse(QStringLiteral("no file"));
    return record;
}

// A missing file is no problem: the empty record comes back with the problem text untouched, which
// sets "no record yet" apart from one that cannot be read.
InstallRecord InstallRecord::load(const QString &downloadFolder, QString *problem)
{
    QFile file(pathIn(downloadFolder));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        if (problem)
            *problem = file.errorString();
        return {};
    }
    // Checked before readAll, so an oversized file is never pulled into memory.
    if (file.size() > kLargestRecord) {
        if (problem)
            *problem = QStringLiteral("too large");
        return {};
    }
    return fromJson(file.readAll(), problem);
}

bool InstallRecord::save(const QString &downloadFolder) const
{
    if (!QDir().mkpath(downloadFolder))
        return false;
    return Platform::saveWhole(pathIn(downloadFolder), toJson());
}

// Succeeds when there is no record to delete, so it can be called again without harm.
bool InstallRecord::remove(const QString &downloadFolder)
{
    const QString path = pathIn(downloadFolder);
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace Zarvek
