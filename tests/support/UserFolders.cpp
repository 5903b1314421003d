/*
 * Gives a child process or the test process its own temporary and runtime folders through
 * environment variables. environment() changes only the copy it returns, while InThisProcess
 * changes the real environment and puts the old values back when destroyed.
 */
#include "UserFolders.h"

#include <QDir>
#include <QFile>

namespace UserFolders {

namespace {

const char kTempDir[] = "TMPDIR";
const char kRuntimeDir[] = "XDG_RUNTIME_DIR";

void restore(const char *name, const QByteArray &value)
{
    // A null value means the variable was not set before, so it is removed rather than left behind
    // empty.
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

} // namespace

bool makeRuntimeFolder(const QString &path)
{
    // mkpath also succeeds on an existing folder, whose permissions are then set as well.
    return QDir().mkpath(path)
           && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadUser | QFileDevice::WriteUser
                                              | QFileDevice::ExeUser);
}

QProcessEnvironment environment(const QString &tempDir, const QString &runtimeDir)
{
    makeRuntimeFolder(runtimeDir);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kTempDir), tempDir);
    environment.insert(QString::fromLatin1(kRuntimeDir), runtimeDir);
    return environment;
}

InThisProcess::InThisProcess(const QString &tempDir, const QString &runtimeDir)
    : m_oldTempDir(qgetenv(kTempDir))
    , m_oldRuntimeDir(qgetenv(kRuntimeDir))
{
    // The old values have been read by the member initialisers above, before they are overwritten
    // here.
    makeRuntimeFolder(runtimeDir);
    qputenv(kTempDir, QFile::encodeName(tempDir));
    qputenv(kRuntimeDir, QFile::encodeName(runtimeDir));
}

InThisProcess::~InThisProcess()
{
    restore(kTempDir, m_oldTempDir);
    restore(kRuntimeDir, m_oldRuntimeDir);
}

} // namespace UserFolders
