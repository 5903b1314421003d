#pragma once

// Shared set-up of the main window tests: a launcher folder of its own with a
// loaded configuration store, a local server standing in for the
// launcher-configuration service, the content servers and the report
// endpoints; message boxes are recorded and diagnostic lines kept.

#include "ConfigCipher.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "RecordingNotifier.h"
#include "TestHttpServer.h"
#include "ZarvekLauncher.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace WindowTest {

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

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A package manifest with one package of one archive.
inline QByteArray manifest(const QByteArray &version, const QByteArray &unpackSize = "100")
{
    return "{\"full_package_list\": [{\"file_list_path\": \"files.txt\", \"unpack_size\": " + unpackSize
           + ", \"game_version\": " + version
           + ", \"startup_exe_md5\": \"feedfacefeedfacefeedfacefeedface\", \"sub_package_list\": ["
             "{\"unpack_type\": \"7z\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"file_size\": 10, "
             "\"sub_package_path\": \"game.7z\"}]}]}";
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
    std::unique_ptr<Zarvek::ZarvekLauncher> window;
    QtMessageHandler previousHandler = nullptr;

    void initOnce()
    {
        qputenv("XDG_CONFIG_HOME", settingsHome.path().toUtf8());
        qRegisterMetaType<Zarvek::GameStatus>("Zarvek::GameStatus");
    }

    // launcherFolder: where the launcher "lives" (a temporary one when empty).
    void setUp(const QString &launcherFolder = QString())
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
        writeFile(folder + QLatin1Char('/') + Zarvek::kConfigureFileName,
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

    // The launcher-configuration reply naming this server's content paths.
    void serveLauncherConfig()
    {
        const QByteArray reply = "{\"data\": {\"launcher\": {\"launcher_cdn_url\": \"" + server->url("/launcher/").toUtf8()
                                 + "\"}, \"game\": {\"game_cdn_url\": \"" + server->url("/cdn/").toUtf8()
                                 + "\"}, \"channel\": {\"background_url\": \"" + server->url("/news").toUtf8()
                                 + "\", \"user_agreement_url\": \"a\", \"privacy_policy_url\": \"p\"}}}";
        server->setJson(QStringLiteral("/LauncherConfig/getLauncherConfig"), reply);
        server->setContent(QStringLiteral("/news"), "<html><body>news</body></html>", "text/html");
    }

    Zarvek::ZarvekLauncher &makeWindow()
    {
        window = std::make_unique<Zarvek::ZarvekLauncher>(nullptr, store.get());
        window->setLauncherConfigUrl(QUrl(server->url(QStringLiteral("/LauncherConfig/getLauncherConfig"))));
        return *window;
    }

    void tearDown()
    {
        window.reset();
        if (store)
            store->WaitForSaves();
        store.reset();
        notifier.reset();
        qInstallMessageHandler(previousHandler);
    }

    Zarvek::GameInstaller &installer() { return *window->gameInstaller(); }
    QString value(const QString &key) const { return store->GetValue(key); }
    int status() { return Zarvek::toInt(installer().GetGameStatus()); }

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

} // namespace WindowTest
