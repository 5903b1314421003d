/*
 * Lays out one temporary folder as an installation with per-user folders beside it, and builds the
 * environment that points a child process at them. The constructor makes the folders that the
 * install methods and environment() later name. All of it lives as long as the object, so a child
 * must end before the sandbox goes.
 */
#include "LauncherSandbox.h"

#include "TestPaths.h"
#include "UserFolders.h"

#include "platform/ExecutableName.h"

#include <QDir>
#include <QFile>

LauncherSandbox::LauncherSandbox()
{
    QDir root(m_root.path());
    for (const char *folder : {"install", "home", "config", "data", "tmp", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    UserFolders::makeRuntimeFolder(root.filePath(QStringLiteral("runtime")));
}

bool LauncherSandbox::isValid() const
{
    return m_root.isValid();
}

QString LauncherSandbox::dir() const
{
    return m_root.filePath(QStringLiteral("install"));
}

QString LauncherSandbox::filePath(const QString &name) const
{
    return QDir(dir()).filePath(name);
}

bool LauncherSandbox::installProgram(const QString &baseName)
{
    return installAs(baseName, baseName);
}

bool LauncherSandbox::installLauncherWithTextNotices()
{
    return installAs(QStringLiteral("ZarvekLauncherWithTextNotices"), QStringLiteral("ZarvekLauncher"));
}

bool LauncherSandbox::installAs(const QString &builtName, const QString &installedName)
{
    const QString target = filePath(Platform::executableName(installedName));
    // QFile::copy never overwrites, so an earlier copy has to go first. Removing a file that isn't
    // there merely returns false, and only the copy decides the result.
    QFile::remove(target);
    return QFile::copy(QDir(TestPaths::binDir()).filePath(Platform::executableName(builtName)), target);
}

QProcessEnvironment LauncherSandbox::environment() const
{
    QProcessEnvironment env =
        UserFolders::environment(m_root.filePath(QStringLiteral("tmp")), m_root.filePath(QStringLiteral("runtime")));
    // insert replaces a value already held under the same name, so these folders win over whatever
    // the base environment brings.
    env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    // The launcher builds a window with a web page, and the web engine aborts on
    // the offscreen platform: give it the (virtual) display when there is one.
    if (env.contains(QStringLiteral("DISPLAY")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}
