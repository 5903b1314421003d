#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// The per-user folders a program finds through its environment: the temporary
// folder and the runtime folder, where the single-instance guard lives. A test
// gives the programs it starts, and itself, folders of its own, so leftovers
// can be seen and no guard is shared with anything else on the machine.
namespace UserFolders {

// Makes the folder as Qt takes a runtime folder: the user's alone.
bool makeRuntimeFolder(const QString &path);

// The system environment with these folders (the runtime folder made).
QProcessEnvironment environment(const QString &tempDir, const QString &runtimeDir);

// Points this process at these folders (the runtime folder made) while it lives.
class InThisProcess
{
public:
    InThisProcess(const QString &tempDir, const QString &runtimeDir);
    ~InThisProcess();

    InThisProcess(const InThisProcess &) = delete;
    InThisProcess &operator=(const InThisProcess &) = delete;

private:
    QByteArray m_oldTempDir;
    QByteArray m_oldRuntimeDir;
};

} // namespace UserFolders
