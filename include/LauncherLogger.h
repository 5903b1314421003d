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

    // The code is accepted for the callers' sake but not written.
    static LogResult error(ErrorCode code, const QString &title, QString detail);

    QString writeLine(const QString &text);
    QString path() const;

    // ---- Kept for the class's named interface: no caller in this system
    // (info's only caller is the step reporter's logReportSent, itself kept
    // so). info writes the line error writes and returns {0, ""}; after
    // setPath the following lines go to path (appended) and the file written
    // so far keeps its lines.
    static LogResult info(const QString &title, QString detail);
    void setPath(const QString &path);

private:
    LauncherLogger();

    QString m_path;
    QFile *m_file;
    QMutex m_mutex;
};

} // namespace Zarvek
