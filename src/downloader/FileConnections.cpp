/*
 * Runs the missions that fetch one file in pieces, all sharing a writer, a planner and the same
 * limits. start() makes a mission for each range, and nextPiece() gives a finished mission another
 * range while the planner has one. pause() and resume() keep the missions and their progress,
 * whereas clear() and deleteAll() drop them.
 */
#include "FileConnections.h"

#include "MultithreadedDownloaderWriter.h"

#include <QNetworkReply>

namespace Zarvek {

FileConnections::FileConnections(QObject *owner, QNetworkAccessManager *manager, MultithreadedDownloaderWriter *writer,
                                 PiecePlanner *planner, Wiring wiring)
    : m_owner(owner)
    , m_manager(manager)
    , m_writer(writer)
    , m_planner(planner)
    , m_wiring(std::move(wiring))
{
    // Requests that left their bytes unread while the disk was behind read on.
    m_drained = QObject::connect(m_writer, &MultithreadedDownloaderWriter::drained, owner, [this] {
        for (DownloadMission *mission : qAsConst(m_missions))
            mission->resumeReading();
    });
}

FileConnections::~FileConnections()
{
    // The connection's context is the owner, which may live on, while the lambda uses this object.
    QObject::disconnect(m_drained);
    deleteAll();
}

void FileConnections::deleteAll()
{
    const QList<DownloadMission *> missions = m_missions;
    m_missions.clear();
    for (DownloadMission *mission : missions) {
        mission->stop();
        delete mission;
    }
}

void FileConnections::setLimits(const RequestLimits &limits)
{
    m_limits = limits;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setLimits(limits);
}

void FileConnections::start(const QUrl &url, qint64 size, const QList<PiecePlanner::Range> &ranges,
                            QNetworkReply *answer)
{
    m_url = url;
    m_size = size;
    for (const PiecePlanner::Range &range : ranges) {
        m_missions.append(create(range, answer));
        // Only the first range adopts the answer already under way; the others send requests of
        // their own.
        answer = nullptr;
    }
    if (answer)
        answer->deleteLater(); // an empty file asks nothing
}

DownloadMission *FileConnections::create(const PiecePlanner::Range &range, QNetworkReply *answer)
{
    auto *mission = new DownloadMission(m_owner);
    // Wired before anything starts, so the mission's first signals find their listeners. The range
    // must also be set before the start, since setRange() is ignored unless the mission is
    // stopped.
    m_wiring(mission);
    mission->setManager(m_manager);
    mission->setWriter(m_writer);
    mission->setRange(range.first, range.last);
    mission->setFileSize(m_size);
    mission->setUrl(m_url);
    mission->setLimits(m_limits);
    if (answer)
        mission->adopt(answer);
    else
        mission->start();
    return mission;
}

void FileConnections::resume()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        // Unfinished missions ask again from the bytes they have written; finished ones look for
        // another piece.
        if (!mission->isFinished())
            mission->start();
        else
            nextPiece(mission);
    }
}

void FileConnections::pause()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->pause();
    }
}

// Unlike deleteAll(), this leaves deletion to the event loop, so a mission may still be emitting a
// signal when it is called. The owner is disconnected before the stop and hears nothing of it.
void FileConnections::clear()
{
    const QList<DownloadMission *> missions = m_missions;
    m_missions.clear();
    for (DownloadMission *mission : missions) {
        QObject::disconnect(mission, nullptr, m_owner, nullptr);
        if (mission->state() != AbstractMission::Stopped)
            mission->stop();
        mission->deleteLater();
    }
}

// Null for a sender that is no mission or was already dropped, so late signals can be told apart.
DownloadMission *FileConnections::of(QObject *sender) const
{
    auto *mission = qobject_cast<DownloadMission *>(sender);
    return mission && m_missions.contains(mission) ? mission : nullptr;
}

// True also when there are no missions, as for an empty file.
bool FileConnections::allFinished() const
{
    for (DownloadMission *mission : m_missions) {
        if (!mission->isFinished())
            return false;
    }
    return true;
}

bool FileConnections::anyRunning() const
{
    for (DownloadMission *mission : m_missions) {
        if (mission->state() == AbstractMission::Running)
            return true;
    }
    return false;
}

bool FileConnections::nextPiece(DownloadMission *mission)
{
    if (!mission->isFinished())
        return false;
    // Gathered before setRange(), which zeroes bytesWritten() for a new range.
    const PiecePlanner::Finished last{mission->bytesWritten(), mission->lastWaitMs(), mission->lastTransferMs(),
                                      mission->lastRequestBytes()};
    PiecePlanner::Range piece;
    // Without another piece the mission stays finished and keeps its byte count, which written()
    // still adds.
    if (!m_planner->nextPiece(last, m_missions.size(), &piece))
        return false;
    mission->setRange(piece.first, piece.last);
    mission->start();
    return true;
}

qint64 FileConnections::written() const
{
    qint64 written = m_planner->piecesDone();
    for (DownloadMission *mission : m_missions)
        written += mission->bytesWritten();
    return written;
}

} // namespace Zarvek
