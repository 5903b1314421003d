#pragma once

#include "ResultCodes.h"

#include <QFile>
#include <QMutex>
#include <QString>

namespace Zarvek {

struct LogResult
{
    LogResult(int code, const QString &message) : code(code), message(message) {}

    int code;
    QString message;
};

// The local error log "zarvek.log" in the per-user application data folder: one
// time-stamped line per failure the downloader or the start-up wants kept on the
// machine. The file of the previous run is replaced when this run writes its
// first line, so a run without failures keeps the earlier file for inspection.
class LauncherLogger
{
public:
    static LauncherLogger *instance();

    // The launcher's per-user application data folder, named after the
    // launcher whatever name the application carries when the first line is
    // written (a failure before the name is set lands there too).
    static QString folder();

    static LogResult info(const QString &title, QString detail);
    // The code is accepted for the callers' sake but not written.
    static LogResult error(ErrorCode code, const QString &title, QString detail);

    QString writeLine(const QString &text);
    // No caller: kept for the interface. The following lines go to path
    // (appended); the file written so far keeps its lines.
    void setPath(const QString &path);
    QString path() const;

private:
    LauncherLogger();

    QString m_path;
    QFile *m_file;
    QMutex m_mutex;
};

} // namespace Zarvek
