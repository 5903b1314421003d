#pragma once

#include <QString>
#include <QtGlobal>

// The updater's diagnostics: "zarvekUpdater.log" beside the running program,
// one bare message per line, no time, type or category; control characters in
// a message are written as escapes, as in the launcher's logs.
namespace UpdaterLog {

// The log file: in the application folder, or the bare name (working folder)
// when that folder cannot be found.
QString filePath();
// Points the log elsewhere (an empty path restores the default); lets tests
// that run several programs from one folder keep their logs apart.
void setFilePath(const QString &path);
// Removes the previous run's log; a missing file is no error.
void removeFile();

} // namespace UpdaterLog

// Qt message handler: appends the message text and a line feed to the log.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);
