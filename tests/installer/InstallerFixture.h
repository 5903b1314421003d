#pragma once

// Shared set-up of the installer tests: the launcher test bed with the 7-Zip
// link beside the launcher and a game installer on its store.

#include "GameInstaller.h"
#include "LauncherTestBed.h"
#include "TestPaths.h"
#include "platform/ExecutableName.h"

#include <QProcess>
#include <QtTest>

namespace InstallerTest {

using LauncherTest::ErrorReport;
using LauncherTest::readFile;
using LauncherTest::writeFile;

inline QString sevenZipName()
{
    return Platform::executableName(QStringLiteral("7z"));
}

inline QString builtSevenZip()
{
    return QDir(TestPaths::binDir()).filePath(sevenZipName());
}

// Packs the given files (relative path -> content) into archive with the real 7-Zip.
inline bool makeArchive(const QString &archive, const QMap<QString, QByteArray> &files)
{
    QTemporaryDir staging;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (!writeFile(staging.filePath(it.key()), it.value()))
            return false;
    }
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QFile::remove(archive);
    QProcess zip;
    zip.setWorkingDirectory(staging.path());
    zip.start(builtSevenZip(), {QStringLiteral("a"), QStringLiteral("-t7z"), archive, QStringLiteral(".")});
    return zip.waitForFinished(60000) && zip.exitStatus() == QProcess::NormalExit && zip.exitCode() == 0;
}

class Fixture : public LauncherTest::TestBed
{
public:
    std::unique_ptr<Zarvek::GameInstaller> installer;

    // Call from init.
    void setUp(bool withSevenZip = true)
    {
        setUpStore();
        if (withSevenZip)
            QFile::link(builtSevenZip(), launcherPath(sevenZipName()));
        installer = std::make_unique<Zarvek::GameInstaller>(store.get());
    }

    void tearDown()
    {
        installer.reset();
        tearDownStore();
    }
};

} // namespace InstallerTest
