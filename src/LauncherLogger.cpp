#include "LauncherLogger.h"

#include "LauncherConstants.h"

#include "platform/LogText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

namespace Zarvek {

namespace {

const LogResult kSuccessResult(0, QStringLiteral("Success"));

QString lineText(const QString &title, const QString &detail)
{
    return detail.isEmpty() ? title : title + QStringLiteral(" : ") + detail;
}

} // namespace

LauncherLogger *LauncherLogger::instance()
{
    // Never deleted: lines may still be written while statics are torn down.
    static LauncherLogger *logger = new LauncherLogger;
    return logger;
}

LauncherLogger::LauncherLogger()
{
    const QString logFolder = folder();
    QDir().mkpath(logFolder);
    m_path = QDir(logFolder).absoluteFilePath(QStringLiteral("zarvek.log"));
    QFile::remove(m_path);
    m_file = new QFile(m_path);
}

QString LauncherLogger::folder()
{
    // Qt ends the location with the application's name in force at the call;
    // the launcher's own name takes its place.
    QString location = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (location.isEmpty())
        return location;
    const QString inForce = QCoreApplication::applicationName();
    if (!inForce.isEmpty() && location.endsWith(QLatin1Char('/') + inForce))
        location.chop(inForce.size() + 1);
    return location + QLatin1Char('/') + kApplicationName;
}

LogResult LauncherLogger::error(ErrorCode, const QString &title, QString detail)
{
    instance()->writeLine(lineText(title, detail));
    return kSuccessResult;
}

QString LauncherLogger::writeLine(const QString &text)
{
    QMutexLocker lock(&m_mutex);
    if (!m_file->isOpen() && !m_file->open(QIODevice::Append | QIODevice::Text))
        return text;
    QTextStream stream(m_file);
#ifndef Q_OS_WIN
    stream.setCodec("UTF-8");
#endif
    // Titles and details carry text from servers: one line per call, whatever they hold.
    stream << QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss] "))
           << Platform::LogText::escapeControls(text) << Qt::endl;
    stream.flush();
    return text;
}

QString LauncherLogger::path() const
{
    return m_path;
}

// ---- Kept for the class's named interface: no caller in this system

LogResult LauncherLogger::info(const QString &title, QString detail)
{
    instance()->writeLine(lineText(title, detail));
    return LogResult(0, QString());
}

void LauncherLogger::setPath(const QString &path)
{
    QMutexLocker lock(&m_mutex);
    // The next line opens the new file and appends to it; the old one keeps
    // what it has.
    m_file->close();
    m_file->setFileName(path);
    m_path = path;
}

} // namespace Zarvek
