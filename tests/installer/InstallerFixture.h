#pragma once

// Shared set-up of the installer tests: a launcher folder of its own with a
// loaded configuration store, the 7-Zip link and an install folder; reports go
// to a local test server and are read back; message boxes are recorded.

#include "ConfigCipher.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "RecordingNotifier.h"
#include "TestHttpServer.h"
#include "TestPaths.h"
#include "platform/ExecutableName.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace InstallerTest {

// One error report as the launcher's diagnostic line states it.
struct ErrorReport
{
    int step = 0;
    int code = 0;
    QString text; // message, detail and url as logged
};

inline QMutex g_logMutex;
inline QStringList g_log;

inline void recordMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_logMutex);
    g_log.append(text);
}

inline QString sevenZipName()
{
    return Platform::executableName(QStringLiteral("7z"));
}

inline QString builtSevenZip()
{
    return QDir(TestPaths::binDir()).filePath(sevenZipName());
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

class Fixture
{
public:
    QTemporaryDir settingsHome;
    std::unique_ptr<QTemporaryDir> launcherDir;
    std::unique_ptr<QTemporaryDir> installDir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<Zarvek::LauncherConfigurator> store;
    std::unique_ptr<Zarvek::GameInstaller> installer;
    QtMessageHandler previousHandler = nullptr;

    // Call from initTestCase: the settings mirror must not touch the user's.
    void initOnce()
    {
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
        qRegisterMetaType<Zarvek::GameStatus>("Zarvek::GameStatus");
    }

    // Call from init.
    void setUp(bool withSevenZip = true)
    {
        {
            QSettings mirror(QSettings::NativeFormat, QSettings::UserScope, Zarvek::kOrganizationName,
                             Zarvek::kApplicationName);
            mirror.clear();
        }
        {
            QMutexLocker lock(&g_logMutex);
            g_log.clear();
        }
        previousHandler = qInstallMessageHandler(recordMessage);
        launcherDir = std::make_unique<QTemporaryDir>();
        installDir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<TestHttpServer>();
        server->setJson(QStringLiteral("/step"), "{\"code\":0}");
        server->setJson(QStringLiteral("/bug"), "{\"code\":0}");
        notifier = std::make_unique<RecordingNotifier>();

        const QByteArray shipped = "{\"pf\": 3, \"channel_id\": 7, \"g\": 5, \"packageVersion\": 1000}";
        writeFile(launcherPath(Zarvek::kConfigureFileName),
                  Zarvek::ConfigCipher::encrypt(QString::fromUtf8(shipped), Zarvek::kConfigAesKey,
                                                Zarvek::kConfigAesIv)
                      .toLatin1());
        if (withSevenZip)
            QFile::link(builtSevenZip(), launcherPath(sevenZipName()));

        store = std::make_unique<Zarvek::LauncherConfigurator>(launcherDir->path());
        store->stepLogger().setEndpoints(QUrl(server->url(QStringLiteral("/step"))),
                                         QUrl(server->url(QStringLiteral("/bug"))));
        store->stepLogger().setTimeoutSeconds(10);
        store->Init();
        store->SetValue(Zarvek::kGameInstallDir, installDir->path());
        installer = std::make_unique<Zarvek::GameInstaller>(store.get());
    }

    void tearDown()
    {
        installer.reset();
        if (store)
            store->WaitForSaves();
        store.reset();
        notifier.reset();
        qInstallMessageHandler(previousHandler);
    }

    QString launcherPath(const QString &name) const { return QDir(launcherDir->path()).filePath(name); }
    QString installPath(const QString &name) const { return QDir(installDir->path()).filePath(name); }
    QString value(const QString &key) const { return store->GetValue(key); }

    // Error reports in the order they were made.
    QList<ErrorReport> errorReports() const
    {
        static const QRegularExpression line(QStringLiteral("^LaunchStep :\\s+(\\d+)\\s+ErrorCode :\\s*(\\d+) (.*)$"),
                                             QRegularExpression::DotMatchesEverythingOption);
        QList<ErrorReport> reports;
        QMutexLocker lock(&g_logMutex);
        for (const QString &text : qAsConst(g_log)) {
            const QRegularExpressionMatch match = line.match(text);
            if (match.hasMatch())
                reports.append({match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3)});
        }
        return reports;
    }

    QStringList log() const
    {
        QMutexLocker lock(&g_logMutex);
        return g_log;
    }

    // Step numbers of the step reports the server received so far.
    QList<int> stepReports() const
    {
        static const QRegularExpression step(QStringLiteral("(?:^|&)step=(\\d+)"));
        QList<int> steps;
        for (const TestHttpRequestRecord &record : server->requests(QStringLiteral("/step"))) {
            const QString data = QUrlQuery(record.query).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
            const QRegularExpressionMatch match = step.match(data);
            if (match.hasMatch())
                steps.append(match.captured(1).toInt());
        }
        return steps;
    }
};

} // namespace InstallerTest
