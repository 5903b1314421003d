#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A throw-away installation of a built program: a folder holding a copy of the
// program (and whatever else a test puts there), with its own per-user settings,
// data and temporary folders, so runs never touch the developer's own.
class LauncherSandbox
{
public:
    LauncherSandbox();

    bool isValid() const;
    QString dir() const;                       // the installation folder
    QString filePath(const QString &name) const;
    // Copies a built program (from the build's bin folder) into the folder.
    bool installProgram(const QString &baseName);
    // Installs the launcher whose message boxes are lines on standard error,
    // under the launcher's name, for tests with no one to answer a box.
    bool installLauncherWithTextNotices();
    // An environment whose home, settings, data, runtime and temporary folders lie in the sandbox.
    QProcessEnvironment environment() const;

private:
    bool installAs(const QString &builtName, const QString &installedName);

    QTemporaryDir m_root;
};
