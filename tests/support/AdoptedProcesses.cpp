#include "AdoptedProcesses.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace AdoptedProcesses {

#ifdef Q_OS_LINUX

bool adopt()
{
    return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

QList<qint64> running()
{
    // An orphan is handed to any thread of this process; an ended one stays a
    // zombie, as nothing here waits for processes it did not start itself.
    QList<qint64> alive;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + QStringLiteral("/children")));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (pid.trimmed().isEmpty())
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid.trimmed())));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // gone
            // "pid (name) state ...": the name may hold blanks and parentheses.
            const QByteArray line = stat.readAll();
            const int nameEnd = line.lastIndexOf(')');
            if (nameEnd >= 0 && line.mid(nameEnd + 2, 1) != "Z")
                alive.append(pid.trimmed().toLongLong());
        }
    }
    return alive;
}

#else

bool adopt()
{
    return false;
}

QList<qint64> running()
{
    return {};
}

#endif

} // namespace AdoptedProcesses
