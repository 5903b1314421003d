#pragma once

// The common set-up of tests that drive the launcher's classes in-process: a
// launcher folder of its own with a shipped configuration and a loaded store,
// an install folder, a local server standing in for the report endpoints, a
// recording notifier, and the diagnostic lines kept for the test to read.

#include "ConfigCipher.h"
#include "GameStatus.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "RecordingNotifier.h"
#include "TestFiles.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <memory>

namespace LauncherTest {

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

using TestFiles::readFile;
using TestFiles::writeFile;

class TestBed
{
public:
    QTemporaryDir settingsHome;
    std::unique_ptr<QTemporaryDir> launcherDir;
    std::unique_ptr<QTemporaryDir> installDir;
    std::unique_ptr<TestHttpServer> server;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<Zarvek::LauncherConfigurator> store;
    QtMessageHandler previousHandler = nullptr;

    // Call from initTestCase: the settings mirror must not touch the user's.
    void initOnce()
    {
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
        qRegisterMetaType<Zarvek::GameStatus>("Zarvek::GameStatus");
    }

    // Call from init. launcherFolder: where the launcher "lives" (a temporary
    // one when empty).
    void setUpStore(const QString &launcherFolder = QString())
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

        const QString folder = launcherFolder.isEmpty() ? launcherDir->path() : launcherFolder;
        const QByteArray shipped = "{\"pf\": 3, \"channel_id\": 7, \"g\": 5, \"packageVersion\": 1000}";
        writeFile(QDir(folder).filePath(Zarvek::kConfigureFileName),
                  Zarvek::ConfigCipher::encrypt(QString::fromUtf8(shipped), Zarvek::kConfigAesKey,
                                                Zarvek::kConfigAesIv)
                      .toLatin1());
        store = std::make_unique<Zarvek::LauncherConfigurator>(folder);
        store->stepLogger().setEndpoints(QUrl(server->url(QStringLiteral("/step"))),
                                         QUrl(server->url(QStringLiteral("/bug"))));
        store->stepLogger().setTimeoutSeconds(10);
        store->Init();
        store->SetValue(Zarvek::kGameInstallDir, installDir->path());
    }

    // Call from cleanup, after the objects that use the store are gone.
    void tearDownStore()
    {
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

    QList<int> errorSteps() const
    {
        QList<int> steps;
        for (const ErrorReport &report : errorReports())
            steps << report.step;
        return steps;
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

    QStringList log() const
    {
        QMutexLocker lock(&g_logMutex);
        return g_log;
    }
};

} // namespace LauncherTest
