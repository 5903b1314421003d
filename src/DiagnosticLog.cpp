#include "DiagnosticLog.h"

#include "platform/LogFile.h"
#include "platform/LogText.h"

#include <QFile>
#include <QMutex>

#include <cstring>

namespace Zarvek::DiagnosticLog {

namespace {

QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

QString lineTemplate(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("[%1][Debug]%2 %3 %4");
    case QtWarningMsg: return QStringLiteral("[%1][Warning]%2 %3 %4");
    case QtCriticalMsg: return QStringLiteral("[%1][Critical]%2 %3 %4");
    case QtFatalMsg: return QStringLiteral("[%1][Fatal]%2 %3 %4");
    case QtInfoMsg: return QStringLiteral("[%1][Info]%2 %3 %4");
    }
    return QStringLiteral("[%1][Debug]%2 %3 %4");
}

// The log stays open between lines: opening, seeking and closing it for each
// one cost more than the line itself, hundreds of times per download of a
// game of many packages.
QFile &openLog()
{
    static QFile file;
    return file;
}

} // namespace

QString filePath()
{
    return Platform::logFileBesideProgram(QStringLiteral("ZarvekLauncher.log"));
}

void reset()
{
    QMutexLocker lock(&logMutex());
    openLog().close();
    QFile::remove(filePath());
}

QString formatLine(QtMsgType type, const char *category, const QString &text, const QDateTime &time)
{
    const QString categoryText =
        (!category || std::strcmp(category, "default") == 0) ? QString() : QString::fromUtf8(category);
    // One multi-argument pass, so a "%1" inside the text is never substituted again.
    // Messages carry text from servers and files: a line feed in it must not
    // start a line that looks like the launcher's own.
    using Platform::LogText::escapeControls;
    return lineTemplate(type).arg(time.toString(QStringLiteral("yy-MM-dd hh:mm:ss.zzz")), QString(),
                                  escapeControls(categoryText), escapeControls(text));
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The stamp is taken under the lock too, so the lines stay in time order.
    QMutexLocker lock(&logMutex());
    const QString line = formatLine(type, context.category, text, QDateTime::currentDateTime());
    QFile &file = openLog();
    if (!file.isOpen()) {
        file.setFileName(filePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
    }
#ifdef Q_OS_WIN
    file.write(line.toLocal8Bit() + '\n');
#else
    file.write(line.toUtf8() + '\n');
#endif
    // Each line reaches the file at once: the log is read after a crash.
    file.flush();
}

} // namespace Zarvek::DiagnosticLog
