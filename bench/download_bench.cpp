// Downloads one or more files (a queue) with MultithreadedDownloader and prints, on one
// line: the wall time to the last verified file, the process's CPU time, its
// peak resident memory and the longest stall of the event loop (measured by a
// 10 ms timer) while downloading. Each automatic attempt to reconnect, and the
// recovery, is a line on standard error.

#include "MultithreadedDownloader.h"
#include "NetworkStatus.h"
#include "PiecePlanner.h"
#include "platform/Notifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "ProcessUsage.h"

using namespace Zarvek;

// Only warnings and worse: the downloader's debug lines would cost time on a terminal.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Filtering by exclusion lets warnings, critical and fatal messages through, whatever the
    // order of QtMsgType's values.
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Nobody clicks a box here: a notice is a line on standard error and a failed run.
class StderrCountingNotifier : public Platform::Notifier
{
public:
    // Read by main once the event loop has ended: any value above 0 makes the exit code 1, even
    // when every file arrived.
    int shown = 0;
    // Answers at once with NoButton, so a notice never holds up the event loop and does not end
    // the run by itself.
    Button show(Icon, const QString &title, const QString &text, Buttons, Button) override
    {
        ++shown;
        std::fprintf(stderr, "notice: %s: %s\n", qPrintable(title), qPrintable(text));
        return NoButton;
    }
};

// Options and the list become four parallel lists, then one queue; signal handlers print the
// result or the failure and end the event loop. The exit code is 2 for unusable input, 1 for a
// failed download or a notice, and 0 otherwise.
int main(int argc, char *argv[])
{
    // Installed before the application object exists, so that messages from its construction are
    // filtered too.
    qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    StderrCountingNotifier notifier;
    // The notifier is a local of main and is registered by address, so it is unregistered again
    // before main returns.
    Platform::Notifier::setCurrent(&notifier);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Download benchmark driver"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("url"), QStringLiteral("Address of a file (repeatable)."), QStringLiteral("url")});
    parser.addOption({QStringLiteral("md5"), QStringLiteral("Its MD5 digest (repeatable, in order)."), QStringLiteral("hex")});
    parser.addOption({QStringLiteral("out"), QStringLiteral("Where to write it (repeatable, in order)."), QStringLiteral("path")});
    parser.addOption({QStringLiteral("list"),
                      QStringLiteral("A queue of files, one \"url md5 path [size]\" a line, after any --url; the size "
                                     "is the package list's."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("connections"),
                      QStringLiteral("Parallel connections per file (default: what the installer takes here)."),
                      QStringLiteral("n"), QString::number(PiecePlanner::defaultConnections())});
    parser.addOption({QStringLiteral("print-connections"),
                      QStringLiteral("Print the connections the installer takes on this machine, and end.")});
    parser.addOption({QStringLiteral("read-buffer-kib"), QStringLiteral("Read buffer per connection (default: the downloader's)."),
                      QStringLiteral("kib")});
    parser.addOption({QStringLiteral("piece-kib"), QStringLiteral("Piece size of large files (default: the downloader's)."),
                      QStringLiteral("kib")});
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);
    if (parser.isSet(QStringLiteral("print-connections"))) {
        std::printf("%d\n", PiecePlanner::defaultConnections());
        return 0;
    }

    QStringList urls = parser.values(QStringLiteral("url"));
    QStringList digests = parser.values(QStringLiteral("md5"));
    QStringList outs = parser.values(QStringLiteral("out"));
    // Runs parallel to urls. No option gives a size for a --url file, so those get 0 before the
    // list's entries are appended.
    QList<qint64> sizes;
    while (sizes.size() < urls.size())
        sizes.append(0);
    if (parser.isSet(QStringLiteral("list"))) {
        QFile list(parser.value(QStringLiteral("list")));
        if (!list.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(list.fileName()));
            return 2;
        }
        while (!list.atEnd()) {
            // simplified() drops the line feed and turns each run of blanks or tabs into one
            // space, so no field can itself contain a blank. An empty line gives one empty field
            // and is skipped below.
            const QStringList fields = QString::fromUtf8(list.readLine()).simplified().split(QLatin1Char(' '));
            if (fields.size() == 3 || fields.size() == 4) {
                urls.append(fields.at(0));
                digests.append(fields.at(1));
                outs.append(fields.at(2));
                // A fourth field that is not a number also becomes 0, the same value as a missing
                // size.
                sizes.append(fields.size() == 4 ? fields.at(3).toLongLong() : 0);
            }
        }
    }
    // Files are matched by position, so unequal counts would pair an address with another file's
    // digest or path.
    if (urls.isEmpty() || urls.size() != digests.size() || urls.size() != outs.size()) {
        std::fprintf(stderr, "give --url, --md5 and --out once per file, or --list\n");
        return 2;
    }

    // The network watch needs no real interface: loopback is all there is here.
    struct AlwaysOnline : NetworkStatusSource
    {
        // Declared before the downloader, which keeps a pointer to it: locals are destroyed in
        // reverse order, so it outlives the downloader.
        bool isOnline() override { return true; }
    } online;
    MultithreadedDownloader downloader(&online);
    downloader.setThreadCount(parser.value(QStringLiteral("connections")).toInt());
    // The option counts KiB and the setter takes bytes: 512 becomes 524288. Without the option the
    // downloader's own value stays.
    if (parser.isSet(QStringLiteral("piece-kib")))
        downloader.setPieceSize(parser.value(QStringLiteral("piece-kib")).toLongLong() * 1024);
    if (parser.isSet(QStringLiteral("read-buffer-kib")))
        downloader.setReadBufferSize(parser.value(QStringLiteral("read-buffer-kib")).toLongLong() * 1024);

    QQueue<DownloadTask> tasks;
    for (int i = 0; i < urls.size(); ++i)
        tasks.enqueue(DownloadTask{urls.at(i), digests.at(i), outs.at(i), sizes.at(i), QStringLiteral("None")});

    QElapsedTimer wall;
    QElapsedTimer tick;
    qint64 longestStall = 0;
    QTimer stallProbe;
    stallProbe.setTimerType(Qt::PreciseTimer);
    stallProbe.setInterval(10);
    double stallAt = 0;
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        // restart() returns the milliseconds since the previous tick and begins the next span. A
        // tick after 250 ms gives a gap of 240; an early one gives a negative gap, which never
        // exceeds the starting 0.
        const qint64 gap = tick.restart() - 10;
        if (gap > longestStall) {
            longestStall = gap;
            // Taken when the late tick finally runs, so it marks the end of the stall, in seconds
            // since the start.
            stallAt = wall.nsecsElapsed() / 1e9;
        }
    });

    int status = 0;
    QObject::connect(&downloader, &MultithreadedDownloader::downloadFinished, [&] {
        // Read first, so that gathering the figures below does not add to the wall time.
        const double seconds = wall.nsecsElapsed() / 1e9;
        stallProbe.stop();
        // Covers the process since its launch, so the CPU time includes the set-up before the wall
        // clock started.
        const Bench::Usage usage = Bench::processUsage();
        qint64 bytes = 0;
        for (const QString &out : outs)
            bytes += QFileInfo(out).size();
        std::printf("wall_s=%.3f cpu_s=%.3f peak_mib=%.1f stall_ms=%lld stall_at_s=%.2f bytes=%lld\n", seconds,
                    usage.cpuSeconds, usage.peakMiB, static_cast<long long>(qMax<qint64>(0, longestStall)), stallAt,
                    static_cast<long long>(bytes));
        std::fflush(stdout);
        app.quit();
    });
    QObject::connect(&downloader, &MultithreadedDownloader::error, [&](MultithreadedDownloader::Error err) {
        std::fprintf(stderr, "download failed (%d): %s\n", int(err), qPrintable(downloader.lastErrorString()));
        status = 1;
        app.quit();
    });
    // A run that waits to try again says so, so that it does not look hung.
    QObject::connect(&downloader, &MultithreadedDownloader::reconnecting, [&](int attempt, int attempts, int delayMs) {
        // A negative delay means there is no time to count down, only a wait for a network
        // interface; otherwise 2500 is printed as 2.5 s.
        if (delayMs < 0)
            std::fprintf(stderr, "reconnecting: attempt %d of %d once a network interface is up\n", attempt, attempts);
        else
            std::fprintf(stderr, "reconnecting: attempt %d of %d in %.1f s\n", attempt, attempts, delayMs / 1000.0);
    });
    QObject::connect(&downloader, &MultithreadedDownloader::recovered, [] { std::fprintf(stderr, "recovered\n"); });
    QObject::connect(&downloader, &AbstractMission::stateChanged, [&](AbstractMission::State state) {
        // Nothing in this driver pauses or resumes a download, so without quitting here the event
        // loop would wait for ever.
        if (state == AbstractMission::Paused) {
            std::fprintf(stderr, "download paused after an error: %s\n", qPrintable(downloader.lastErrorString()));
            status = 1;
            app.quit();
        }
    });

    // Runs once the event loop does: a quit() called before exec() has no effect, so a failure
    // reported during downloadTasks would otherwise be lost. The clocks start before the probe,
    // whose handler reads both.
    QTimer::singleShot(0, [&] {
        wall.start();
        tick.start();
        stallProbe.start();
        downloader.downloadTasks(tasks, 0, 0);
    });
    const int result = app.exec();
    Platform::Notifier::setCurrent(nullptr);
    if (notifier.shown)
        return 1;
    // A failure recorded by a handler wins, since quit() itself makes exec() return 0.
    return status ? status : result;
}
