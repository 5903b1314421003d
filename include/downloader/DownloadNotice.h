#pragma once

#include <QNetworkReply>
#include <QString>

namespace Zarvek {

// What the player is told when the download gives up, translated: the owner
// shows it, the downloader only chooses it.
class DownloadNotice
{
public:
    // A request failed for good: its failure does not pass, or the automatic
    // attempts are spent.
    static QString requestFailed(QNetworkReply::NetworkError err, int status, const QString &detail);
    // What went wrong on the way, in the words of the log.
    static QString networkProblem(const QString &detail);
    static QString encodedContent();
    static QString tooSlow();
    // The server's file is not the package list's.
    static QString sizeMismatch();
    static QString digestFailed();
    // The file cannot be opened or written; what: its path, or the system's reason.
    static QString writeFailed(const QString &what);
};

} // namespace Zarvek
