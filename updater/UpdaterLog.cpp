#include "UpdaterLog.h"

#include "platform/HandOver.h"
#include "platform/LogFile.h"
#include "platform/LogText.h"

#include <QFile>
#include <QMutex>
#include <QTextStream>

namespace {

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

QString &overridePath()
{
    static QString path;
    return path;
}

} // namespace

namespace UpdaterLog {

QString filePath()
{
    {
        QMutexLocker lock(&logMutex());
        if (!overridePath().isEmpty())
            return overridePath();
    }
    return Platform::logFileBesideProgram(QLatin1String(Platform::HandOver::kUpdaterLogFileName));
}

void setFilePath(const QString &path)
{
    QMutexLocker lock(&logMutex());
    overridePath() = path;
}

void removeFile()
{
    QFile::remove(filePath());
}

} // namespace UpdaterLog

void logMessageHandler(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    const QString path = UpdaterLog::filePath();
    // Qt may log from its own threads (network, process); one writer at a time.
    QMutexLocker lock(&logMutex());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file); // the locale's encoding, as the system's tools read it
    // Messages carry text from the server (a package name, an error text):
    // whatever it holds, one message stays one line.
    stream << Platform::LogText::escapeControls(msg) << '\n';
}
