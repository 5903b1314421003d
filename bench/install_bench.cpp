// Installs a game's packages through the launcher's installer, headless: reads
// the package list a content server serves, presses "download" as the window
// does and prints, on one line, the wall time from the press to the last
// verified package (the moment the installer turns to the extraction), the
// process's CPU time and peak memory, how long the installer's status said
// "paused" although nobody paused, and the longest stall of the event loop
// (measured by a 10 ms timer) from the press on. Packages already in the
// install folder's "temp" are checked, as a resume does, and only the rest is
// fetched: with all of them there, the run times the check alone. With
// --time-limit-s, a run still downloading then ends with exit code 3 and a line
// saying how far it came.

#include "ConfigCipher.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "LauncherConstants.h"
#include "platform/Notifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

#include "ProcessUsage.h"

using namespace Zarvek;

namespace {

bool g_verbose = false;
QElapsedTimer g_sinceStart;

// Only warnings and worse, unless asked: the installer's debug lines would cost time on a terminal.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (g_verbose)
        std::fprintf(stderr, "%8.3f %s\n", g_sinceStart.nsecsElapsed() / 1e9, qPrintable(text));
    else if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Nobody clicks a box here: a notice is a failed run.
class FailingNotifier : public Platform::Notifier
{
public:
    bool shown = false;
    bool timed = false; // the packages are verified: what follows (the extraction) is not measured
    Button show(Icon, const QString &title, const QString &text, Buttons, Button) override
    {
        if (timed)
            return NoButton;
        shown = true;
        std::fprintf(stderr, "notice: %s: %s\n", qPrintable(title), qPrintable(text));
        return NoButton;
    }
};

} // namespace

int main(int argc, char *argv[])
{
    g_sinceStart.start();
    qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Installer benchmark driver"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("game-cdn"), QStringLiteral("The game content server's base address."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("install-dir"), QStringLiteral("Where the packages go (default: a temporary folder)."),
                      QStringLiteral("dir")});
    parser.addOption({QStringLiteral("verbose"), QStringLiteral("Every diagnostic line, with the time since start.")});
    parser.addOption({QStringLiteral("time-limit-s"),
                      QStringLiteral("End a run still downloading after this many seconds from the press (exit code 3)."),
                      QStringLiteral("seconds")});
    parser.process(app);
    g_verbose = parser.isSet(QStringLiteral("verbose"));
    if (!parser.isSet(QStringLiteral("game-cdn"))) {
        std::fprintf(stderr, "give --game-cdn\n");
        return 2;
    }

    // The driver's own settings and launcher folder: the player's stay untouched.
    QTemporaryDir home;
    QTemporaryDir launcher;
    QTemporaryDir install;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    const QString installDir = parser.isSet(QStringLiteral("install-dir")) ? parser.value(QStringLiteral("install-dir"))
                                                                          : install.path();
    {
        QFile shipped(QDir(launcher.path()).filePath(kConfigureFileName));
        if (!shipped.open(QIODevice::WriteOnly))
            return 2;
        shipped.write(ConfigCipher::encrypt(QStringLiteral("{\"pf\": 1, \"channel_id\": 1, \"packageVersion\": 1}"),
                                            kConfigAesKey, kConfigAesIv)
                          .toLatin1());
    }
    FailingNotifier notifier;
    Platform::Notifier::setCurrent(&notifier);

    LauncherConfigurator store(launcher.path());
    // Reports go nowhere: the benchmark times the packages, not the step log.
    store.stepLogger().setEndpoints(QUrl(), QUrl());
    if (store.Init() != ErrorCode::Success)
        return 2;
    store.SetValue(kGameInstallDir, installDir);
    store.SetValue(kGameCdnUrl, parser.value(QStringLiteral("game-cdn")));

    GameInstaller installer(&store);
    if (installer.LoadPackageInfo(installer.GetGameJsonUrlFromSource()) != ErrorCode::Success) {
        std::fprintf(stderr, "the package list could not be read\n");
        return 1;
    }

    QElapsedTimer wall;
    // The event loop's longest stall: what a window on this loop would freeze for.
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    stallProbe.setInterval(10);
    QObject::connect(&stallProbe, &QTimer::timeout, [&] { longestStall = qMax(longestStall, tick.restart() - 10); });
    QElapsedTimer paused; // while the status says paused
    qint64 pausedMs = 0;
    qint64 received = 0;
    qint64 total = 0;
    QObject::connect(&installer, &GameInstaller::downloadProgress, [&](qint64 bytesReceived, qint64 bytesTotal) {
        received = bytesReceived;
        total = bytesTotal;
    });
    bool done = false; // the run ended: at the verified packages or at the limit
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, [&] {
        if (done)
            return;
        done = true;
        if (paused.isValid())
            pausedMs += paused.elapsed();
        notifier.timed = true;
        std::printf("cut_s=%.3f received_bytes=%lld total_bytes=%lld paused_ms=%lld packages=%d\n", wall.nsecsElapsed() / 1e9,
                    static_cast<long long>(received), static_cast<long long>(total), static_cast<long long>(pausedMs),
                    int(installer.downloadTasks().size()));
        std::fflush(stdout);
        app.exit(3);
    });
    QObject::connect(&installer, &GameInstaller::gameStatusChange, [&](GameStatus status) {
        if (paused.isValid()) {
            pausedMs += paused.elapsed();
            paused.invalidate();
        }
        if (status == GameStatus::DownloadPaused)
            paused.start();
        if (status != GameStatus::Extracting || done)
            return;
        done = true;
        limit.stop();
        const double seconds = wall.nsecsElapsed() / 1e9;
        stallProbe.stop();
        longestStall = qMax(longestStall, tick.elapsed() - 10); // a stall still under way
        notifier.timed = true;
        const Bench::Usage usage = Bench::processUsage();
        std::printf("wall_s=%.3f cpu_s=%.3f peak_mib=%.1f paused_ms=%lld packages=%d stall_ms=%lld\n", seconds,
                    usage.cpuSeconds, usage.peakMiB, static_cast<long long>(pausedMs),
                    int(installer.downloadTasks().size()), static_cast<long long>(qMax<qint64>(0, longestStall)));
        std::fflush(stdout);
        app.exit(notifier.shown ? 1 : 0);
    });
    QTimer::singleShot(0, [&] {
        wall.start();
        tick.start();
        stallProbe.start();
        if (parser.isSet(QStringLiteral("time-limit-s")))
            limit.start(int(parser.value(QStringLiteral("time-limit-s")).toDouble() * 1000));
        if (installer.DownloadGame(GameInstaller::Outcome()) != ErrorCode::Success) {
            std::fprintf(stderr, "the download did not start\n");
            app.exit(1);
        }
    });
    return app.exec();
}
