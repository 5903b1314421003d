/*
 * Swaps in a message handler for the length of one action and collects the debug texts in a shared
 * list, guarded by a mutex.
 */
#include "DebugCapture.h"

#include <QMutex>

namespace DebugCapture {

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;

void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type != QtDebugMsg) {
        if (g_previous)
            g_previous(type, context, text);
        return;
    }
    QMutexLocker lock(&g_mutex);
    g_lines.append(text);
}

} // namespace

QStringList linesWhile(const std::function<void()> &action)
{
    {
        // The lock ends before the action runs: capture takes the same non-recursive mutex and
        // would block on the first debug line.
        QMutexLocker lock(&g_mutex);
        g_lines.clear();
    }
    g_previous = qInstallMessageHandler(capture);
    action();
    qInstallMessageHandler(g_previous);
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

} // namespace DebugCapture
