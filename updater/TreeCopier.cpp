#include "TreeCopier.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace {

const Qt::CaseSensitivity kNameCase = Platform::fileNameCase();

const char kStagedSuffix[] = ".~upvane-new";
const char kBackupSuffix[] = ".~upvane-old";

std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

// Renames over an existing file in one step, so the name always holds a whole file.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
    std::error_code code;
    std::filesystem::rename(fsPath(from), fsPath(to), code);
    if (code && error)
        *error = QString::fromLocal8Bit(code.message().c_str());
    return !code;
}

bool removeFile(const QString &path)
{
    std::error_code code;
    std::filesystem::remove(fsPath(path), code);
    return !code;
}

// Keeps the old file under a second name without moving it away from its own
// name; a hard link is free, a copy serves where links are not supported.
bool keepBackup(const QString &target, const QString &backup)
{
    removeFile(backup);
    std::error_code code;
    std::filesystem::create_hard_link(fsPath(target), fsPath(backup), code);
    return !code || QFile::copy(target, backup);
}

} // namespace

TreeCopier::TreeCopier(const QString &sourceDir, const QString &targetDir)
    : m_sourceDir(QDir::cleanPath(sourceDir))
    , m_targetDir(QDir::cleanPath(targetDir))
{
}

void TreeCopier::setKeptFileName(const QString &fileName)
{
    m_keptFileName = fileName;
}

void TreeCopier::setExecutablePaths(const QStringList &relativePaths)
{
    m_executablePaths.clear();
    for (const QString &path : relativePaths)
        m_executablePaths.append(QDir::cleanPath(path));
}

QString TreeCopier::errorText() const
{
    return m_error;
}

int TreeCopier::copiedFileCount() const
{
    return m_entries.size();
}

bool TreeCopier::copy()
{
    m_entries.clear();
    m_createdFolders.clear();
    m_error.clear();

    m_canonicalTarget = QFileInfo(m_targetDir).canonicalFilePath();
    if (m_canonicalTarget.isEmpty() || !QFileInfo(m_targetDir).isDir())
        return fail(QStringLiteral("target folder missing: %1").arg(m_targetDir));
    if (!QFileInfo(m_sourceDir).isDir())
        return fail(QStringLiteral("source folder missing: %1").arg(m_sourceDir));

    if (!stageFolder(m_sourceDir, QString()) || !commitAll()) {
        rollBack();
        return false;
    }
    dropBackups();
    return true;
}

bool TreeCopier::stageFolder(const QString &sourceFolder, const QString &relativeFolder)
{
    const QFileInfoList entries = QDir(sourceFolder).entryInfoList(
        QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    for (const QFileInfo &entry : entries) {
        // A link could lead the copy outside the package, or round in a loop.
        if (isLink(entry))
            continue;
        const QString relative = relativeFolder.isEmpty() ? entry.fileName()
                                                           : relativeFolder + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            const QString target = m_targetDir + QLatin1Char('/') + relative;
            const QFileInfo targetInfo(target);
            if (!targetInfo.exists() && !isLink(targetInfo)) {
                if (!QDir().mkdir(target))
                    return fail(QStringLiteral("cannot create folder %1").arg(target));
                m_createdFolders.append(target);
            } else if (!targetInfo.isDir()) {
                return fail(QStringLiteral("a file is in the way of folder %1").arg(target));
            }
            if (!isInsideTarget(target))
                return fail(QStringLiteral("folder %1 leads outside %2").arg(target, m_targetDir));
            if (!stageFolder(entry.filePath(), relative))
                return false;
        } else if (!stageFile(entry.filePath(), relative)) {
            return false;
        }
    }
    return true;
}

bool TreeCopier::stageFile(const QString &sourceFile, const QString &relativePath)
{
    Entry entry;
    entry.target = m_targetDir + QLatin1Char('/') + relativePath;
    const QFileInfo targetInfo(entry.target);
    entry.existed = targetInfo.exists() || isLink(targetInfo);
    if (entry.existed && isKeptName(targetInfo.fileName()))
        return true;

    entry.staged = entry.target + QLatin1String(kStagedSuffix);
    entry.backup = entry.target + QLatin1String(kBackupSuffix);
    removeFile(entry.staged);
    if (!QFile::copy(sourceFile, entry.staged)) {
        removeFile(entry.staged);
        return fail(QStringLiteral("cannot write %1").arg(entry.staged));
    }
    m_entries.append(entry);

    // Archives made on Windows carry no modes: a replaced program stays a
    // program, and the known programs always are.
    const QFileDevice::Permissions executable =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    QFileDevice::Permissions added;
    if (entry.existed)
        added |= QFile::permissions(entry.target) & executable;
    if (isExecutablePath(relativePath))
        added |= executable;
    if (added) {
        QFile staged(entry.staged);
        staged.setPermissions(staged.permissions() | added);
    }
    return true;
}

bool TreeCopier::commitAll()
{
    for (Entry &entry : m_entries) {
        if (entry.existed && !keepBackup(entry.target, entry.backup))
            return fail(QStringLiteral("cannot keep the old %1").arg(entry.target));
        QString error;
        if (!replaceFile(entry.staged, entry.target, &error))
            return fail(QStringLiteral("cannot replace %1: %2").arg(entry.target, error));
        entry.committed = true;
    }
    return true;
}

void TreeCopier::rollBack()
{
    for (int i = m_entries.size() - 1; i >= 0; --i) {
        const Entry &entry = m_entries.at(i);
        if (entry.committed) {
            if (entry.existed)
                replaceFile(entry.backup, entry.target, nullptr);
            else
                removeFile(entry.target);
        } else {
            removeFile(entry.staged);
            if (entry.existed)
                removeFile(entry.backup);
        }
    }
    for (int i = m_createdFolders.size() - 1; i >= 0; --i)
        QDir().rmdir(m_createdFolders.at(i));
    m_entries.clear();
    m_createdFolders.clear();
}

void TreeCopier::dropBackups()
{
    // A backup that cannot go (a program still running on Windows) only costs space.
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.existed)
            removeFile(entry.backup);
    }
}

bool TreeCopier::isInsideTarget(const QString &path) const
{
    return Platform::isSameOrInside(path, m_canonicalTarget);
}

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

bool TreeCopier::fail(const QString &text)
{
    m_error = text;
    return false;
}
