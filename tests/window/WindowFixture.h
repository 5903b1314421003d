#pragma once

// Shared set-up of the main window tests: the launcher test bed, whose local
// server also stands in for the launcher-configuration service and the content
// servers.

#include "GameInstaller.h"
#include "LauncherTestBed.h"
#include "ZarvekLauncher.h"

#include <QTest>

namespace WindowTest {

using LauncherTest::ErrorReport;
using LauncherTest::g_log;
using LauncherTest::g_logMutex;
using LauncherTest::readFile;
using LauncherTest::writeFile;

// A package manifest with one package of one archive.
inline QByteArray manifest(const QByteArray &version, const QByteArray &unpackSize = "100")
{
    return "{\"full_package_list\": [{\"file_list_path\": \"files.txt\", \"unpack_size\": " + unpackSize
           + ", \"game_version\": " + version
           + ", \"startup_exe_md5\": \"feedfacefeedfacefeedfacefeedface\", \"sub_package_list\": ["
             "{\"unpack_type\": \"7z\", \"md5\": \"0123456789abcdef0123456789abcdef\", \"file_size\": 10, "
             "\"sub_package_path\": \"game.7z\"}]}]}";
}

class Fixture : public LauncherTest::TestBed
{
public:
    std::unique_ptr<Zarvek::ZarvekLauncher> window;

    // launcherFolder: where the launcher "lives" (a temporary one when empty).
    void setUp(const QString &launcherFolder = QString()) { setUpStore(launcherFolder); }

    // The launcher-configuration reply naming this server's content paths.
    void serveLauncherConfig()
    {
        const QByteArray reply = "{\"data\": {\"launcher\": {\"launcher_cdn_url\": \"" + server->url("/launcher/").toUtf8()
                                 + "\"}, \"game\": {\"game_cdn_url\": \"" + server->url("/cdn/").toUtf8()
                                 + "\"}, \"channel\": {\"background_url\": \"" + server->url("/news").toUtf8()
                                 + "\", \"user_agreement_url\": \"" + server->url("/agreement").toUtf8()
                                 + "\", \"privacy_policy_url\": \"" + server->url("/privacy").toUtf8() + "\"}}}";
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
        tearDownStore();
    }

    Zarvek::GameInstaller &installer() { return *window->gameInstaller(); }
    int status() { return Zarvek::toInt(installer().GetGameStatus()); }
};

} // namespace WindowTest
