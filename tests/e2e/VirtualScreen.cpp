/*
 * Starts an Xvfb server as a child process and points DISPLAY at it, so that this process and
 * children started later with its environment draw there. start() has to succeed before anything
 * connects to a display. The destructor stops the server; on systems other than Unix, start() only
 * reports an error.
 */
#include "VirtualScreen.h"

#include <QByteArray>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

#ifdef Q_OS_UNIX

VirtualScreen::~VirtualScreen()
{
    if (m_pid <= 0)
        return;
    kill(static_cast<pid_t>(m_pid), SIGTERM);
    // Reaps the child, so no zombie remains and the server has ended before the destructor
    // returns.
    waitpid(static_cast<pid_t>(m_pid), nullptr, 0);
}

bool VirtualScreen::start(QString *error)
{
    // Xvfb picks a free display itself and writes its number to the descriptor
    // named by -displayfd once it accepts clients.
    int ready[2];
    // Close-on-exec keeps the pipe's own descriptors out of Xvfb; the copy made as 3 below lacks
    // that flag and stays open.
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = QStringLiteral("pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char program[] = "Xvfb";
    char displayFd[] = "-displayfd";
    char three[] = "3";
    char screen[] = "-screen";
    char zero[] = "0";
    char size[] = "1920x1080x24";
    char noListen[] = "-nolisten";
    char tcp[] = "tcp";
    char *argv[] = {program, displayFd, three, screen, zero, size, noListen, tcp, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the write end gone, the read below sees end of file if Xvfb exits early,
    // instead of waiting for the timeout.
    close(ready[1]);
    // posix_spawnp returns the error number itself, so the message uses that and not errno.
    if (spawned != 0) {
        close(ready[0]);
        *error = QStringLiteral("cannot start Xvfb: %1").arg(QString::fromLocal8Bit(std::strerror(spawned)));
        return false;
    }
    // Stored before the wait, so the destructor also ends a server that never reports a display.
    m_pid = pid;

    QByteArray number;
    pollfd wait{ready[0], POLLIN, 0};
    // The number may arrive in pieces, such as "1" and then "2\n", so only the newline completes
    // it. The 30 seconds apply to each wait, not to the whole loop.
    while (!number.endsWith('\n') && poll(&wait, 1, 30000) > 0) {
        char chunk[16];
        const ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        number.append(chunk, static_cast<int>(got));
    }
    close(ready[0]);
    bool ok = false;
    number.trimmed().toInt(&ok);
    if (!ok) {
        *error = QStringLiteral("Xvfb did not report a display");
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", m_display.toLatin1());
    return true;
}

#else

VirtualScreen::~VirtualScreen() = default;

bool VirtualScreen::start(QString *error)
{
    *error = QStringLiteral("a virtual screen needs Xvfb");
    return false;
}

#endif
