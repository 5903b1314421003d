/*
 * Records an update's file copy in a JSON journal in the launcher's folder and, after an
 * interruption, finishes or undoes that copy. save() stores the phase and the paths, load() reads
 * them back, and recoverInterruptedCopy() passes a readable journal to settleCopy(). Recovery then
 * goes by phase: before the commit it drops the staged files, during the commit it carries on
 * forward, and in a rollback it restores the backups. The journal goes last, and only if no step
 * reported a failure, so recovery can be repeated from the same record.
 */
#include "platform/CopyJournal.h"

#include "platform/Paths.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

namespace Platform {

namespace {

// Far more than the paths of any release need; a larger file is not ours.
constexpr qint64 kMaxJournalSize = 64 * 1024 * 1024;

// Indexed by the value of Phase, so the order must follow the enumerators. load() searches exactly
// four names, and changing one makes journals stored with it unreadable.
const char *const kPhaseNames[] = {"download", "staging", "committing", "rollingBack"};

const QLatin1String kExtractFolderPrefix("Upvane-");
// A random 64-bit number, in full: no other run's folder gets the same name.
constexpr int kExtractFolderDigits = 16;

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

QStringList toList(const QJsonValue &value)
{
    QStringList list;
    // A value that is no array gives an empty list. An item that is no string becomes an empty
    // string, which inside() turns away where it is used as a path.
    for (const QJsonValue &item : value.toArray())
        list.append(item.toString());
    return list;
}

bool existsOrLinks(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows a link, so one whose target is gone reads as absent; the link itself must
    // be asked for too.
    return info.exists() || isLink(info);
}

// What a journal names is removed, the unpacking folder with its content. A
// journal that was not the updater's own (or an updater's fault) must not
// lead that anywhere else: only what the updater itself makes is followed,
// files and folders inside the launcher's folder, the package directly in it
// and the unpacking folder directly in it under the one shape of its name.
class Recovery
{
public:
    Recovery(const CopyJournal &journal, FileOperations &operations)
        : m_journal(journal)
        , m_operations(operations)
        , m_dir(QDir::cleanPath(journal.launcherDir()))
    {
    }

    bool run()
    {
        switch (m_journal.phase) {
        case CopyJournal::Phase::Download:
        case CopyJournal::Phase::Staging:
            dropStagedFiles();
            // Folders come after the files, because only an empty folder can be removed.
            removeCreatedFolders();
            break;
        case CopyJournal::Phase::Committing:
            commitStagedFiles();
            dropBackups();
            break;
        case CopyJournal::Phase::RollingBack:
            restoreBackups();
            removeCreatedFolders();
            break;
        }
        removeExtractFolder();
        removePackage();
        if (!m_whole)
            return false;
        return m_operations.remove(m_journal.path());
    }

private:
    // Gives the full path of a journal entry, or an empty string for one that leads out of the
    // launcher's folder; the callers skip empty results. Cleaning first resolves inner dots, so
    // "a/../../b" becomes "../b" and is turned away, while "a/../b" is accepted as "b".
    QString inside(const QString &relative) const
    {
        const QString clean = QDir::cleanPath(relative);
        // On Windows a colon can name a drive or a stream of a file, and a backslash separates
        // folders, so neither may appear.
        if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")
            || clean.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(clean) || clean.contains(QLatin1Char(':'))
            || clean.contains(QLatin1Char('\\')))
            return QString();
        const QString path = m_dir + QLatin1Char('/') + clean;
        return isSameOrInside(QFileInfo(path).absolutePath(), m_dir) ? path : QString();
    }

    QStringList allFiles() const { return m_journal.replacedFiles + m_journal.addedFiles; }

    void removeFile(const QString &path)
    {
        // A missing file counts as removed, which lets a recovery run a second time. A folder in
        // the file's place, or a link to one, is left alone.
        if (existsOrLinks(path) && !QFileInfo(path).isDir() && !m_operations.remove(path))
            fail(QStringLiteral("cannot remove %1").arg(path));
    }

    // The backup, and the half copy a crash may leave where the file system
    // takes no second link and the backup is copied under a passing name.
    void removeBackupOf(const QString &target)
    {
        removeFile(target + CopyJournal::backupSuffix());
        removeFile(target + CopyJournal::backupSuffix() + QLatin1String(".part"));
    }

    void dropStagedFiles()
    {
        for (const QString &relative : allFiles()) {
            const QString target = inside(relative);
            if (target.isEmpty())
                continue;
            removeFile(target + CopyJournal::stagedSuffix());
            // In these phases the target is taken to be the old file still, so its backup has
            // nothing to bring back.
            removeBackupOf(target);
        }
    }

    void commitStagedFiles()
    {
        for (const QString &relative : allFiles()) {
            const QString target = inside(relative);
            const QString staged = target + CopyJournal::stagedSuffix();
            // A file without a staged copy is taken as already moved into place by the interrupted
            // commit, so the commit picks up where it stopped.
            if (target.isEmpty() || !existsOrLinks(staged))
                continue;
            QString error;
            if (!replaceRetrying(m_operations, staged, target, &error))
                fail(QStringLiteral("cannot replace %1: %2").arg(target, error));
        }
    }

    void dropBackups()
    {
        // Added files had no earlier version, so only the replaced ones can have a backup.
        for (const QString &relative : m_journal.replacedFiles) {
            const QString target = inside(relative);
            if (!target.isEmpty())
                removeBackupOf(target);
        }
    }

    void restoreBackups()
    {
        for (const QString &relative : m_journal.replacedFiles) {
            const QString target = inside(relative);
            if (target.isEmpty())
                continue;
            const QString backup = target + CopyJournal::backupSuffix();
            // Without a backup the target stays as it is: nothing was saved for it, or an earlier
            // recovery has already put it back.
            if (existsOrLinks(backup)) {
                QString error;
                if (!replaceRetrying(m_operations, backup, target, &error))
                    fail(QStringLiteral("cannot restore %1: %2").arg(target, error));
                // Renaming a name onto another link of the same file does nothing:
                // a backup taken of a file that was never replaced stays behind.
                else
                    removeFile(backup);
            }
            // A half copy is not restored from, only removed.
            removeFile(backup + QLatin1String(".part"));
            removeFile(target + CopyJournal::stagedSuffix());
        }
        for (const QString &relative : m_journal.addedFiles) {
            const QString target = inside(relative);
            if (target.isEmpty())
                continue;
            // Nothing stood here before the update, so undoing it means removing the file.
            removeFile(target);
            removeFile(target + CopyJournal::stagedSuffix());
        }
    }

    void removeCreatedFolders()
    {
        // Backwards through the list, so that with parents recorded first an inner folder goes
        // before the one that holds it.
        for (int i = m_journal.createdFolders.size() - 1; i >= 0; --i) {
            const QString folder = inside(m_journal.createdFolders.at(i));
            const QFileInfo info(folder);
            if (folder.isEmpty() || isLink(info) || !info.isDir())
                continue;
            // Only what the copy made: a folder someone filled since stays.
            QDir().rmdir(folder);
        }
    }

    void removeExtractFolder()
    {
        // The folder goes with all its content, so its name and place are tested first. An empty
        // path fails that test too.
        if (!m_journal.isExtractFolder(m_journal.extractDir))
            return;
        const QString folder = QDir::cleanPath(m_journal.extractDir);
        const QFileInfo info(folder);
        // A link in its place is removed, never followed.
        if (isLink(info)) {
            m_operations.remove(folder);
            return;
        }
        if (info.isDir() && !QDir(folder).removeRecursively())
            fail(QStringLiteral("cannot remove %1").arg(folder));
    }

    void removePackage()
    {
        const QString package = QDir::cleanPath(m_journal.packagePath);
        const QFileInfo info(package);
        // A package kept in another folder stays, and the return leaves the save files beside it
        // alone as well.
        if (m_journal.packagePath.isEmpty()
            || QDir::cleanPath(info.absolutePath()).compare(m_dir, fileNameCase()) != 0)
            return;
        removeFile(package);
        // A download is written through a save file beside the package first.
        for (const QString &leftover : saveLeftovers(package)) {
            // A name that was there before the download began is not the download's own and is
            // kept.
            if (!m_journal.namesBeforeDownload.contains(QFileInfo(leftover).fileName()))
                removeFile(leftover);
        }
    }

    void fail(const QString &text)
    {
        qWarning() << "copy recovery:" << text;
        // One failure does not stop the remaining steps; it only keeps run() from removing the
        // journal.
        m_whole = false;
    }

    // References, not copies: both objects must outlive this one, which settleCopy() ensures by
    // using it as a temporary.
    const CopyJournal &m_journal;
    FileOperations &m_operations;
    QString m_dir;
    bool m_whole = true;
};

} // namespace

CopyJournal::CopyJournal(const QString &launcherDir)
    : m_launcherDir(QDir::cleanPath(launcherDir))
{
}

QString CopyJournal::fileName()
{
    return QStringLiteral("upvane-copy.journal");
}

QString CopyJournal::stagedSuffix()
{
    // The journal stores only the targets, not this suffix or the backup's. If either text
    // changes, files left by an earlier interrupted copy are no longer found.
    return QStringLiteral(".~upvane-new");
}

QString CopyJournal::backupSuffix()
{
    return QStringLiteral(".~upvane-old");
}

QString CopyJournal::newExtractFolderName()
{
    const QString digits = QString::number(QRandomGenerator::global()->generate64(), 16);
    // Padding keeps the length fixed, as isExtractFolderName() demands: the number 255 becomes
    // fourteen zeros followed by ff.
    return kExtractFolderPrefix + digits.rightJustified(kExtractFolderDigits, QLatin1Char('0'));
}

bool CopyJournal::isExtractFolderName(const QString &name)
{
    // The prefix has 7 characters and the number 16, so only names of exactly 23 characters go on
    // to the digit test.
    if (name.size() != kExtractFolderPrefix.size() + kExtractFolderDigits || !name.startsWith(kExtractFolderPrefix))
        return false;
    for (int i = kExtractFolderPrefix.size(); i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Only lower-case digits pass, the way QString::number() writes them when the name is
        // made.
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9')) && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')))
            return false;
    }
    return true;
}

bool CopyJournal::isExtractFolder(const QString &path) const
{
    const QString clean = QDir::cleanPath(path);
    // A relative path would be resolved against the process's current folder, so it is turned away
    // before its parent is looked at.
    if (path.isEmpty() || m_launcherDir.isEmpty() || !QDir::isAbsolutePath(clean))
        return false;
    const QFileInfo info(clean);
    // The parent must be the launcher's folder itself: a well-formed name one level deeper is not
    // accepted.
    return isExtractFolderName(info.fileName())
           && QDir::cleanPath(info.absolutePath()).compare(m_launcherDir, fileNameCase()) == 0;
}

QString CopyJournal::path() const
{
    return m_launcherDir + QLatin1Char('/') + fileName();
}

bool CopyJournal::exists() const
{
    return existsOrLinks(path());
}

bool CopyJournal::save(QString *error) const
{
    QJsonObject object;
    object.insert(QStringLiteral("phase"), QLatin1String(kPhaseNames[static_cast<int>(phase)]));
    object.insert(QStringLiteral("package"), packagePath);
    object.insert(QStringLiteral("namesBeforeDownload"), toArray(namesBeforeDownload));
    object.insert(QStringLiteral("extractDir"), extractDir);
    object.insert(QStringLiteral("replacedFiles"), toArray(replacedFiles));
    object.insert(QStringLiteral("addedFiles"), toArray(addedFiles));
    object.insert(QStringLiteral("createdFolders"), toArray(createdFolders));

    if (!saveWhole(path(), QJsonDocument(object).toJson(QJsonDocument::Compact), error))
        return false;
    syncFolder(m_launcherDir); // the rename too survives a power loss
    return true;
}

bool CopyJournal::load(QString *error)
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // Tested before readAll(), so that an oversized file is not loaded into memory.
    if (file.size() > kMaxJournalSize) {
        if (error)
            *error = QStringLiteral("journal too large");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonObject object = document.object();
    const QString phaseName = object.value(QStringLiteral("phase")).toString();
    int phaseIndex = -1;
    for (int i = 0; i < 4; ++i) {
        if (phaseName == QLatin1String(kPhaseNames[i]))
            phaseIndex = i;
    }
    // An unknown phase fails the load as broken JSON does, because without the phase there is no
    // telling whether to go forward or back.
    if (parseError.error != QJsonParseError::NoError || phaseIndex < 0) {
        if (error)
            *error = QStringLiteral("journal unreadable");
        return false;
    }
    // The members are set only after all the checks, so a failed load leaves them as they were.
    phase = static_cast<Phase>(phaseIndex);
    packagePath = object.value(QStringLiteral("package")).toString();
    namesBeforeDownload = toList(object.value(QStringLiteral("namesBeforeDownload")));
    extractDir = object.value(QStringLiteral("extractDir")).toString();
    replacedFiles = toList(object.value(QStringLiteral("replacedFiles")));
    addedFiles = toList(object.value(QStringLiteral("addedFiles")));
    createdFolders = toList(object.value(QStringLiteral("createdFolders")));
    return true;
}

bool recoverInterruptedCopy(const QString &launcherDir, FileOperations &operations)
{
    CopyJournal journal(launcherDir);
    // No folder or no journal means there is nothing to settle, which counts as success.
    if (launcherDir.isEmpty() || !journal.exists())
        return true;
    QString error;
    if (!journal.load(&error)) {
        // Written whole or not at all, a journal that does not read was not
        // written by the updater; it names nothing that could be undone.
        qWarning() << "copy recovery: journal dropped:" << error;
        return operations.remove(journal.path());
    }
    return settleCopy(journal, operations);
}

// Works from the journal in memory without reading the stored one, yet removes the file at its
// path() when all went well. On false the file stays for another try.
bool settleCopy(const CopyJournal &journal, FileOperations &operations)
{
    return Recovery(journal, operations).run();
}

} // namespace Platform
