/*
 * Walks the unpacked tree once and turns it into a list of entries plus matching lists in the
 * journal, which every later step works from instead of reading the source folders again. copy()
 * drives the order: plan, save the journal, stage the new files, flush, save the journal again,
 * then commit. Once the target folder is known to exist, every way out goes through finish(),
 * whose phase tells Platform::settleCopy() which way to settle. Helpers report trouble by storing
 * a text with fail() and returning false, so the first false ends the run.
 */
#include "TreeCopier.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using Platform::isLink;

namespace {

const Qt::CaseSensitivity kNameCase = Platform::fileNameCase();

bool endsWithOwnSuffix(const QString &name)
{
    return name.endsWith(Platform::CopyJournal::stagedSuffix(), kNameCase)
           || name.endsWith(Platform::CopyJournal::backupSuffix(), kNameCase);
}

} // namespace

// m_journal is built from m_targetDir, so m_targetDir must stay declared before it in the class.
TreeCopier::TreeCopier(const QString &sourceDir, const QString &targetDir)
    : m_sourceDir(QDir::cleanPath(sourceDir))
    , m_targetDir(QDir::cleanPath(targetDir))
    , m_journal(m_targetDir)
    , m_operations(&Platform::FileOperations::system())
{
}

void TreeCopier::setKeptFileName(const QString &fileName)
{
    m_keptFileName = fileName;
}

// Cleaned so they compare equal to the relative paths plan() builds: "./bin//tool" is stored as
// "bin/tool". Each call replaces the earlier list.
void TreeCopier::setExecutablePaths(const QStringList &relativePaths)
{
    m_executablePaths.clear();
    for (const QString &path : relativePaths)
        m_executablePaths.append(QDir::cleanPath(path));
}

// Takes over the whole journal; copy() later clears only its three lists of files and folders, so
// whatever else was recorded here survives. Call it before copy().
void TreeCopier::setJournal(const Platform::CopyJournal &journal)
{
    m_journal = journal;
}

// Null selects the real file system again. The object must outlive the copier, since only the
// pointer is kept.
void TreeCopier::setFileOperations(Platform::FileOperations *operations)
{
    m_operations = operations ? operations : &Platform::FileOperations::system();
}

QString TreeCopier::errorText() const
{
    return m_error;
}

// Counts planned entries, so skipped links and kept files are not in it, and after a failure in
// staging or commit it still gives the planned number.
int TreeCopier::copiedFileCount() const
{
    return m_entries.size();
}

bool TreeCopier::copy()
{
    m_entries.clear();
    m_error.clear();
    m_journal.replacedFiles.clear();
    m_journal.addedFiles.clear();
    m_journal.createdFolders.clear();
    using Phase = Platform::CopyJournal::Phase;

    // The canonical path is empty for a missing folder and has links resolved otherwise, which
    // isInsideTarget() needs. Without a target folder there is nothing to settle, so this exit
    // skips finish().
    m_canonicalTarget = QFileInfo(m_targetDir).canonicalFilePath();
    if (m_canonicalTarget.isEmpty() || !QFileInfo(m_targetDir).isDir())
        return fail(QStringLiteral("target folder missing: %1").arg(m_targetDir));
    if (!QFileInfo(m_sourceDir).isDir()) {
        finish(Phase::Download);
        return fail(QStringLiteral("source folder missing: %1").arg(m_sourceDir));
    }

    // Nothing is written before the journal names every file the copy may touch.
    if (!plan(m_sourceDir, QString())) {
        const QString error = m_error;
        finish(Phase::Download);
        return fail(error);
    }
    m_journal.phase = Phase::Staging;
    QString error;
    if (!m_journal.save(&error)) {
        finish(Phase::Download);
        return fail(QStringLiteral("cannot write the journal: %1").arg(error));
    }

    if (!stageAll()) {
        const QString stageError = m_error;
        finish(Phase::Staging);
        return fail(stageError);
    }
    // From here a crash finishes the copy, so every staged file must be on the disk.
    Platform::flushFileSystem(m_targetDir);
    // The turning point: until this phase is on the disk the old files are untouched and the
    // staged ones can simply be dropped. If the save fails, the phase therefore goes back to
    // Staging.
    m_journal.phase = Phase::Committing;
    if (!m_journal.save(&error)) {
        finish(Phase::Staging);
        return fail(QStringLiteral("cannot write the journal: %1").arg(error));
    }

    if (!commitAll()) {
        const QString commitError = m_error;
        // Some targets may already be new here while others are still old, so this failure needs a
        // rollback, not just the removal of staged files.
        finish(Phase::RollingBack);
        return fail(commitError);
    }
    return finish(Phase::Committing) || fail(QStringLiteral("leftovers of the copy remain"));
}

// Recursive, and writes nothing to the disk. A new folder is recorded before its contents are
// visited, so "a" precedes "a/b" in createdFolders and stageAll() can create them in list order.
bool TreeCopier::plan(const QString &sourceFolder, const QString &relativeFolder)
{
    const QFileInfoList entries = QDir(sourceFolder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A link could lead the copy outside the package, or round in a loop.
        if (isLink(entry))
            continue;
        const QString relative = relativeFolder.isEmpty() ? entry.fileName()
                                                           : relativeFolder + QLatin1Char('/') + entry.fileName();
        // The folder the package is unpacked into lies in the target folder
        // under a name of this shape: an entry of that name would copy into it.
        if (relativeFolder.isEmpty() && Platform::CopyJournal::isExtractFolderName(entry.fileName()))
            return fail(QStringLiteral("the package holds a reserved name: %1").arg(relative));
        if (!entry.isDir()) {
            if (!planFile(entry, relative))
                return false;
            continue;
        }
        const QString target = m_targetDir + QLatin1Char('/') + relative;
        const QFileInfo targetInfo(target);
        // exists() follows links and is false for a dangling one; the extra test sends such a link
        // to the next branch, where it is refused instead of being taken for a free name.
        if (!targetInfo.exists() && !isLink(targetInfo)) {
            m_journal.createdFolders.append(relative);
        } else if (!targetInfo.isDir()) {
            return fail(QStringLiteral("a file is in the way of folder %1").arg(target));
        } else if (!isInsideTarget(target)) {
            return fail(QStringLiteral("folder %1 leads outside %2").arg(target, m_targetDir));
        }
        if (!plan(entry.filePath(), relative))
            return false;
    }
    return true;
}

// Returns true without adding an entry when the target's file is to be kept, so the walk goes on
// and that file is never staged or replaced.
bool TreeCopier::planFile(const QFileInfo &source, const QString &relative)
{
    Entry entry;
    entry.source = source.filePath();
    entry.relative = relative;
    entry.target = m_targetDir + QLatin1Char('/') + relative;
    const QFileInfo targetInfo(entry.target);
    // A dangling link counts as existing too, so it is listed as replaced and gets a backup in
    // commitAll().
    entry.existed = targetInfo.exists() || isLink(targetInfo);
    if (entry.existed && isKeptName(targetInfo.fileName()))
        return true;
    // The journal's own names must keep their meaning.
    if (endsWithOwnSuffix(source.fileName())
        || (!relative.contains(QLatin1Char('/'))
            && relative.compare(Platform::CopyJournal::fileName(), kNameCase) == 0))
        return fail(QStringLiteral("the package holds a reserved name: %1").arg(relative));
    if (targetInfo.isDir() && !isLink(targetInfo))
        return fail(QStringLiteral("a folder is in the way of file %1").arg(entry.target));
    m_entries.append(entry);
    (entry.existed ? m_journal.replacedFiles : m_journal.addedFiles).append(relative);
    return true;
}

bool TreeCopier::stageAll()
{
    // mkdir() makes one level only and fails if the folder already exists, so one that appeared
    // after planning stops the copy.
    for (const QString &relative : qAsConst(m_journal.createdFolders)) {
        const QString folder = m_targetDir + QLatin1Char('/') + relative;
        if (!QDir().mkdir(folder))
            return fail(QStringLiteral("cannot create folder %1").arg(folder));
    }
    for (const Entry &entry : qAsConst(m_entries)) {
        if (!stageFile(entry))
            return false;
    }
    return true;
}

bool TreeCopier::stageFile(const Entry &entry)
{
    const QString staged = entry.target + Platform::CopyJournal::stagedSuffix();
    // QFile::copy() does not overwrite, so a staged file left from before would make it fail.
    m_operations->remove(staged);
    if (!QFile::copy(entry.source, staged)) {
        m_operations->remove(staged);
        return fail(QStringLiteral("cannot write %1").arg(staged));
    }

    // Archives made on Windows carry no modes: a replaced program stays a
    // program, and the known programs always are.
    const QFileDevice::Permissions executable =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // Only execute bits are added, never taken away: a new file with mode 0644 replacing one with
    // 0755 is staged as 0755. This happens before the rename, so the file has its mode when it
    // takes its final name.
    QFileDevice::Permissions added;
    if (entry.existed)
        added |= QFile::permissions(entry.target) & executable;
    if (isExecutablePath(entry.relative))
        added |= executable;
    if (added) {
        QFile stagedFile(staged);
        stagedFile.setPermissions(stagedFile.permissions() | added);
    }
    return true;
}

// For each entry the old file is kept before the new one takes its name; the other way round there
// would be nothing to restore. The first failure stops the loop, leaving earlier entries replaced
// for copy() to roll back.
bool TreeCopier::commitAll()
{
    for (const Entry &entry : qAsConst(m_entries)) {
        const QString staged = entry.target + Platform::CopyJournal::stagedSuffix();
        const QString backup = entry.target + Platform::CopyJournal::backupSuffix();
        if (entry.existed && !m_operations->keepCopy(entry.target, backup))
            return fail(QStringLiteral("cannot keep the old %1").arg(entry.target));
        QString error;
        if (!Platform::replaceRetrying(*m_operations, staged, entry.target, &error))
            return fail(QStringLiteral("cannot replace %1: %2").arg(entry.target, error));
    }
    return true;
}

// Returns whether settling succeeded. After a full commit the phase already matches, so the
// journal is not saved again.
bool TreeCopier::finish(Platform::CopyJournal::Phase phase)
{
    // Recorded first, so a crash during the rollback goes on rolling back.
    if (m_journal.phase != phase) {
        m_journal.phase = phase;
        m_journal.save();
    }
    return Platform::settleCopy(m_journal, *m_operations);
}

bool TreeCopier::isInsideTarget(const QString &path) const
{
    return Platform::isSameOrInside(path, m_canonicalTarget);
}

// Compares the bare file name, so a match counts in any subfolder; an empty kept name matches
// nothing.
bool TreeCopier::isKeptName(const QString &fileName) const
{
    return !m_keptFileName.isEmpty() && fileName.compare(m_keptFileName, kNameCase) == 0;
}

bool TreeCopier::isExecutablePath(const QString &relativePath) const
{
    for (const QString &path : m_executablePaths) {
        if (path.compare(relativePath, kNameCase) == 0)
            return true;
    }
    return false;
}

// Always false, so callers can return it directly; a later call overwrites the earlier text.
bool TreeCopier::fail(const QString &text)
{
    m_error = text;
    return false;
}
