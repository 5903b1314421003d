#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The launcher's diagnostic log "ZarvekLauncher.log" beside the program: every
// Qt message of the process, one line each, from any thread.
namespace Zarvek::DiagnosticLog {

QString filePath();
// Removes the previous run's log.
void reset();
// One line of the log, without its line feed.
QString formatLine(QtMsgType type, const char *category, const QString &text, const QDateTime &time);
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &text);

} // namespace Zarvek::DiagnosticLog
