#pragma once

#include "DownloadMission.h"
#include "PiecePlanner.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;

namespace Zarvek {

class MultithreadedDownloaderWriter;

// The requests of the file in progress: one mission per range, each that
// finished its piece given the next the planner has; started, paused, resumed
// and let go together, all with the same limits, reading on together when the
// writer drained. The missions are the owner's children, and the owner hears
// them through the wiring it gives.
class FileConnections
{
public:
    using Wiring = std::function<void(DownloadMission *)>;

    FileConnections(QObject *owner, QNetworkAccessManager *manager, MultithreadedDownloaderWriter *writer,
                    PiecePlanner *planner, Wiring wiring);
    ~FileConnections();
    FileConnections(const FileConnections &) = delete;
    FileConnections &operator=(const FileConnections &) = delete;

    // For the requests in flight and those to come.
    void setLimits(const RequestLimits &limits);
    const RequestLimits &limits() const { return m_limits; }

    // The file at url, of size bytes (-1 unknown), asked for in these ranges;
    // answer: a GET already answered for the file from its first byte, which
    // the first range goes on with.
    void start(const QUrl &url, qint64 size, const QList<PiecePlanner::Range> &ranges, QNetworkReply *answer);
    // Unfinished requests are asked again for the rest of their range, and
    // finished ones given the next piece.
    void resume();
    // Unfinished requests are let go; what they wrote is kept for resume.
    void pause();
    // Every request is let go and its mission deleted (later: one may be
    // signalling now).
    void clear();
    // Every request is ended and its mission deleted at once, for the owner's end.
    void deleteAll();

    // The mission behind a signal's sender, if it is one of these.
    DownloadMission *of(QObject *sender) const;
    const QList<DownloadMission *> &missions() const { return m_missions; }
    bool isEmpty() const { return m_missions.isEmpty(); }
    bool allFinished() const;
    bool anyRunning() const;
    // Gives a mission that finished its piece the next one; false when none is left.
    bool nextPiece(DownloadMission *mission);
    // Bytes of the file written by these requests and those before them.
    qint64 written() const;

private:
    DownloadMission *create(const PiecePlanner::Range &range, QNetworkReply *answer);

    QObject *m_owner;
    QNetworkAccessManager *m_manager;
    MultithreadedDownloaderWriter *m_writer;
    PiecePlanner *m_planner;
    Wiring m_wiring;
    RequestLimits m_limits;
    QUrl m_url;
    qint64 m_size = -1;
    QList<DownloadMission *> m_missions;
    QMetaObject::Connection m_drained;
};

} // namespace Zarvek
