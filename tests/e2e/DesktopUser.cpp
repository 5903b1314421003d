/*
 * Acts on windows from outside their program: xdotool, run as a child process for each request,
 * finds and clicks them, the primary screen supplies their picture, and /proc tells which
 * processes run a given file. Failures come back as empty lists, false or a null image, so callers
 * must check the results.
 */
#include "DesktopUser.h"

#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

namespace DesktopUser {

namespace {

// xdotool's output, or an empty text when it failed (no window matches).
QString xdotool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    // Waits at most 30 seconds. A crash and a non-zero exit code are tested apart, because the
    // exit code means nothing after a crash.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return QString();
    return QString::fromLatin1(tool.readAllStandardOutput());
}

QSize windowSize(WId window)
{
    // "Window 123\n  Position: 0,0 (screen: 0)\n  Geometry: 1280x720\n"
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), QString::number(window)});
    const int at = geometry.indexOf(QLatin1String("Geometry: "));
    if (at < 0)
        return QSize();
    // The 10 skips "Geometry: " itself, and trimming drops the newline, so the sample above leaves
    // "1280x720" and gives 1280 by 720.
    const QStringList sides = geometry.mid(at + 10).trimmed().split(QLatin1Char('x'));
    return sides.size() == 2 ? QSize(sides[0].toInt(), sides[1].toInt()) : QSize();
}

} // namespace

QList<WId> visibleWindows(qint64 pid, const QSize &size)
{
    QList<WId> windows;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     QString::number(pid)})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &id : ids) {
        const WId window = id.toULongLong();
        // An empty size passes at once, which also spares an xdotool run per window.
        if (size.isEmpty() || windowSize(window) == size)
            windows << window;
    }
    return windows;
}

bool isVisible(WId window)
{
    // A window a player can find: mapped (a minimised one stays mapped while
    // no window manager iconifies it), not withdrawn by hide().
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                     xdotool({QStringLiteral("getwindowpid"), QString::number(window)}).trimmed()})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Compares whole ids from the list, so window 12 is not found in a line reading 123.
    return ids.contains(QString::number(window));
}

bool click(WId window, const QPoint &point)
{
    const QString id = QString::number(window);
    QProcess tool;
    // One xdotool run does all the steps in order. The second mousemove has no --window, so 1919,
    // 1079 are screen coordinates: the bottom right pixel of a 1920x1080 screen.
    tool.start(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), id, QString::number(point.x()),
                QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1"), QStringLiteral("mousemove"),
                QStringLiteral("1919"), QStringLiteral("1079")});
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

QImage look(WId window)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(window).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

QList<qint64> processesOf(const QString &programPath)
{
    QList<qint64> pids;
    // Compared as text with the target of the /proc link, which the kernel gives with symlinks
    // resolved; a path leading through a symlink therefore matches nothing.
    const QString wanted = QFileInfo(programPath).absoluteFilePath();
    for (const qint64 pid : TestFiles::runningProcessIds()) {
        QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        // Linux adds this suffix once the running file has been unlinked; without it, a process
        // whose program was deleted or replaced still counts.
        program.remove(QLatin1String(" (deleted)"));
        if (program == wanted)
            pids << pid;
    }
    return pids;
}

} // namespace DesktopUser
