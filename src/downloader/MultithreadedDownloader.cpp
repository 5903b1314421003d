#include "MultithreadedDownloader.h"

#include "DownloadNotice.h"
#include "LauncherLogger.h"
#include "MultithreadedDownloaderWriter.h"
#include "NetworkStatus.h"
#include "PeekGate.h"
#include "PlainRequest.h"
#include "Reconnection.h"
#include "RetryPolicy.h"
#include "RetryTimer.h"
#include "StreamingAllocator.h"

#include "platform/FileDigest.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimerEvent>
#include <QUrlQuery>

namespace Zarvek {

namespace {

// A reply holds at most this much unread; with the writer's high mark it bounds
// what a fast network can pile up in memory ahead of a slow disk.
constexpr qint64 kDefaultReadBufferSize = 512 * 1024;
constexpr qint64 kWriterHighMark = PiecePlanner::kBytesAhead; // one bound for what waits in memory
constexpr qint64 kWriterLowMark = 2 * 1024 * 1024;
constexpr int kNetworkCheckIntervalMs = 100;

} // namespace

MultithreadedDownloader::MultithreadedDownloader(QObject *parent)
    : MultithreadedDownloader(nullptr, parent)
{
}

MultithreadedDownloader::MultithreadedDownloader(NetworkStatusSource *status, QObject *parent)
    : AbstractMission(parent)
    , m_writer(new MultithreadedDownloaderWriter(this))
    , m_file(m_writer)
{
    qRegisterMetaType<DownloadTask>("DownloadTask");
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<MultithreadedDownloader::Error>("MultithreadedDownloader::Error");

    m_planner.setThreadCount(PiecePlanner::defaultConnections());
    keepStreamingBuffersMapped();
    m_eventLoop = new QEventLoop(this);
    m_manager = new QNetworkAccessManager(this);
    // The content servers are asked directly: every request of the download
    // (the probe, the ranges, a peek at an answer) goes as this manager's do.
    m_manager->setProxy(QNetworkProxy::NoProxy);
    m_probe = new FileProbe(m_manager, this);
    connect(m_probe, &FileProbe::answered, this, &MultithreadedDownloader::onProbeAnswered);
    m_peeks = new PeekGate(m_manager->proxy(), this);
    connect(m_probe, &FileProbe::headerSlow, this, [this] {
        m_peeks->answerSlow(m_url, [this](const QString &why) { m_probe->failWaitingAnswer(why); });
    });
    connect(m_peeks, &PeekGate::found, this, &MultithreadedDownloader::onPeeked);
    m_reconnection = new Reconnection(status, m_peeks, this);
    connect(m_reconnection, &Reconnection::reconnecting, this, &MultithreadedDownloader::reconnecting);
    connect(m_reconnection, &Reconnection::recovered, this, &MultithreadedDownloader::recovered);
    m_writer->setQueueMarks(kWriterHighMark, kWriterLowMark);
    m_connections = std::make_unique<FileConnections>(this, m_manager, m_writer, &m_planner,
                                                      [this](DownloadMission *mission) { wire(mission); });
    changeLimits([](RequestLimits &limits) {
        limits.headerWatchMs = kDefaultHeaderWatchMs;
        limits.readBufferSize = kDefaultReadBufferSize;
    });
    setRequestTimeout(RetryPolicy::kSilenceMs);
    connect(m_writer, &MultithreadedDownloaderWriter::fileFinished, this, &MultithreadedDownloader::onFileFinished);
    connect(m_writer, &MultithreadedDownloaderWriter::writeFailed, this, &MultithreadedDownloader::onWriteFailed);

    m_networkTimer.setInterval(kNetworkCheckIntervalMs);
    connect(&m_networkTimer, &QTimer::timeout, this, &MultithreadedDownloader::checkNetworkStatus);
    m_networkTimer.start();
}

MultithreadedDownloader::~MultithreadedDownloader()
{
    m_networkTimer.stop();
    stopProgressTimer();
    m_connections->deleteAll();
    // Writes what is queued and ends the worker before the manager goes.
    delete m_writer;
    m_writer = nullptr;
}

void MultithreadedDownloader::setRetryTimer(RetryTimer *timer)
{
    m_reconnection->setRetryTimer(timer);
}

void MultithreadedDownloader::setRequestClock(RequestClock *clock)
{
    changeLimits([clock](RequestLimits &limits) { limits.clock = clock; });
}

bool MultithreadedDownloader::isRecovering() const
{
    return m_reconnection->incident().isRecovering();
}

RecoveryIncident &MultithreadedDownloader::incident()
{
    return m_reconnection->incident();
}

// ---- the queue

ErrorCode MultithreadedDownloader::downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_probeLoop)
        return ErrorCode::Failed; // the owner's last call still waits for its first probe
    // A file in progress is ended cleanly before the new queue takes over.
    if (m_state != Stopped || m_probeStep == ProbeStep::Asking || !m_digests.isEmpty() || m_writer->isOpen())
        stop();
    m_progress.begin(bytesReceived, bytesTotal);
    m_tasks = tasks;
    m_digests.forgetFailures();
    m_lastError = GiveUpText();
    incident().end();
    if (m_tasks.isEmpty())
        return ErrorCode::Success;
    startNextFile();
    // The owner learns from the state whether the first file could be asked
    // for at all, so its probe is waited for here; the files after it go on
    // from their replies' signals.
    if (m_probeStep == ProbeStep::Asking) {
        QEventLoop loop;
        m_probeLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_probeLoop = nullptr;
    }
    return ErrorCode::Success;
}

void MultithreadedDownloader::startTask(const DownloadTask &task)
{
    m_file.begin(task);
    incident().newFile();
    m_peeks->forget();
    loadTask(task);
}

// Starts the next file of the queue when none is in progress and the player
// has not paused; ends the queue when no file is left and every digest is in.
void MultithreadedDownloader::startNextFile()
{
    if (m_state == Paused || m_probeStep != ProbeStep::None || m_writer->isOpen())
        return;
    if (!m_tasks.isEmpty()) {
        const DownloadTask task = m_tasks.dequeue();
        startTask(task);
        emit startTaskSignal(task);
        return;
    }
    if (m_digests.isEmpty()) {
        m_writer->releaseBlocks(); // nothing downloads until the next queue
        if (m_state != Stopped)
            setState(Stopped);
        emit downloadFinished();
    }
}

// Every range is in: the writer completes the digest behind the queued blocks,
// and the result comes back through onFileFinished. The next file starts at
// once, without a turn of the event loop in between.
void MultithreadedDownloader::endFile()
{
    m_progress.fileDone(m_file.size());
    stopProgressTimer();
    clearMissions();
    m_digests.await(m_file.task(), m_file.size());
    m_writer->finishFile();
    m_file.release();
    // The download stays running between two files, and after the last one
    // until its digest is in: the queue ends with the last digest's result.
    startNextFile();
}

// A write failure has failed the queue already; a digest that could not be
// read back counts as a failed check.
void MultithreadedDownloader::onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error)
{
    const std::optional<DigestQueue::Verdict> verdict = m_digests.take(path, md5Hex, error);
    if (!verdict)
        return; // a file of a stopped queue
    emit taskFinished(ErrorCode::Success);
    if (verdict->kind == DigestQueue::Verdict::Spent) {
        failQueue(Md5MismatchError, verdict->title, verdict->detail, DownloadNotice::digestFailed());
        return;
    }
    if (verdict->kind == DigestQueue::Verdict::Again) {
        m_progress.fileUndone(verdict->size);
        m_tasks.enqueue(verdict->task);
    }
    emit downloadProgress(progressNow(), m_progress.total());
    startNextFile();
}

void MultithreadedDownloader::onWriteFailed(const QString &path, const QString &text)
{
    // The file in progress, or one waiting for its digest: the queue fails.
    if ((m_state != Stopped && path == m_file.task().filePath) || m_digests.awaits(path))
        failQueue(WriteFileError, QStringLiteral("Failed to write file : ") + path, text, DownloadNotice::writeFailed(text));
}

// ---- the probe

// The probe of a file: a HEAD, or, for a file fetched in one request, its first
// GET, judged as the probe's answer would be (its body is then the file).
// Where the package list gives no size, a HEAD tells whether the file is split.
// The file counts as running from here on: between two files the owner sees
// Stopped and Running within one turn of the event loop.
void MultithreadedDownloader::loadTask(const DownloadTask &task)
{
    abortProbe();
    setUrl(addressOf(task));
    const bool asGet = task.size > 0 && m_planner.isFetchedInOneRequest(task.size);
    m_probeStep = ProbeStep::Asking;
    m_probeFailure = ProbeFailure();
    QNetworkReply *sentAhead = asGet ? m_probe->takeSentAhead(m_url) : nullptr;
    if (!asGet)
        m_probe->releaseSentAhead();
    if (m_state != Running)
        setState(Running);
    if (m_probeStep == ProbeStep::Asking)
        m_probe->start(m_url, asGet, task.size, sentAhead);
    else if (sentAhead)
        sentAhead->deleteLater(); // the owner stopped in its handler
}

void MultithreadedDownloader::onProbeAnswered(const FileProbe::Outcome &outcome)
{
    m_planner.setProbeWait(outcome.waitMs);
    m_probeStep = ProbeStep::None;
    if (m_probeLoop)
        m_probeLoop->quit();
    if (outcome.answered && m_file.take(outcome, m_probe->isGet())) {
        const ErrorCode started = resume();
        if (started != ErrorCode::Success)
            qDebug() << "开始之后下载出错：" << toInt(started);
        return;
    }
    if (outcome.answered) {
        m_probeFailure.text = QStringLiteral("the answer gave no file name or size");
    } else {
        // Only a successful answer describes the file: the length of an error page is not its size.
        m_probeFailure.text = outcome.failure;
        m_probeFailure.transient = RetryPolicy::isTransient(outcome.error, outcome.status);
        m_probeFailure.refusedUnread = outcome.refusedUnread;
        m_probeFailure.notice = outcome.refusedUnread
                                    ? DownloadNotice::networkProblem(outcome.failure)
                                    : DownloadNotice::requestFailed(outcome.error, outcome.status, outcome.failure);
        m_peeks->failed(m_url, outcome.error, outcome.status);
    }
    qDebug() << "加载任务失败" << m_probeFailure.text;
    m_probeStep = ProbeStep::AskAgain;
    m_peeks->afterPeek([this, course = incident().course()] {
        if (course == incident().course())
            decideProbeFailure();
    });
}

void MultithreadedDownloader::decideProbeFailure()
{
    switch (RetryPolicy::afterProbeFailure(m_probeFailure.transient, m_reconnection->reaches(m_url.host()),
                                           incident().probeAttempts(), m_probeFailure.refusedUnread)) {
    case RetryPolicy::Step::WaitForInterface:
        m_reconnection->waitForInterface();
        return;
    case RetryPolicy::Step::TryAgain:
        m_reconnection->retryProbe([this] { retryProbe(); });
        return;
    case RetryPolicy::Step::ResumeLater:
    case RetryPolicy::Step::GiveUp:
        break;
    }
    m_probeStep = ProbeStep::None;
    failQueue(LoadTaskError, QStringLiteral("Load task failed : ") + m_file.task().url, m_probeFailure.text,
              m_probeFailure.notice);
}

// The file in progress waits for its probe to be sent again: a wait before an
// attempt, an interface, or the player's resume after a pause.
void MultithreadedDownloader::retryProbe()
{
    if (m_probeStep != ProbeStep::AskAgain || m_state != Running || m_file.task().url.isEmpty())
        return;
    loadTask(m_file.task());
}

void MultithreadedDownloader::abortProbe()
{
    m_probe->abort();
    if (m_probeStep == ProbeStep::Asking)
        m_probeStep = ProbeStep::None;
    if (m_probeLoop)
        m_probeLoop->quit();
}

bool MultithreadedDownloader::fileLoaded() const
{
    return m_probeStep != ProbeStep::Asking && m_file.isPrepared() && !m_url.isEmpty();
}

QUrl MultithreadedDownloader::addressOf(const DownloadTask &task)
{
    QUrl address(task.url, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), task.md5);
    address.setQuery(query);
    return address;
}

// While a file fetched in one request runs, the next such files of the queue
// are asked for on connections it leaves idle.
void MultithreadedDownloader::prefetchNext()
{
    if (m_state != Running || m_probeStep == ProbeStep::Asking || m_connections->missions().size() > 1)
        return;
    QList<qint64> sizes;
    for (int i = 0; i < m_tasks.size() && i < m_planner.connections(); ++i)
        sizes.append(m_tasks.at(i).size);
    const int ahead = m_planner.filesAhead(m_file.size(), sizes);
    for (int i = m_probe->sentAhead(); i < ahead; ++i)
        m_probe->sendAhead(addressOf(m_tasks.at(i)), m_tasks.at(i).size);
}

// ---- start, pause, stop

ErrorCode MultithreadedDownloader::start()
{
    // The player (or the owner) resumes: a new incident, and the file's stalls count afresh.
    incident().end();
    incident().forgetStalls();
    const bool wasRunning = m_state == Running;
    const ErrorCode result = resume();
    if (wasRunning && result == ErrorCode::Success && m_state == Running)
        setState(Running); // said again, as every start does
    return result;
}

ErrorCode MultithreadedDownloader::resume()
{
    if (m_probeStep == ProbeStep::Asking)
        return ErrorCode::Failed;
    if (!fileLoaded()) {
        // Paused before the file's probe was answered, or between two files.
        if (m_state != Paused)
            return ErrorCode::Failed;
        setState(Running);
        if (m_probeStep == ProbeStep::AskAgain)
            retryProbe();
        else
            startNextFile();
        return ErrorCode::Success;
    }

    const bool recovering = incident().isRecovering();
    incident().resumed();
    if (m_connections->isEmpty() && !m_writer->isOpen()) {
        // The file's first start after its probe.
        if (!m_writer->open()) {
            const QString path = m_writer->fileName();
            failQueue(OpenFileError, QStringLiteral("Failed to open file : ") + path, m_writer->openError(),
                      DownloadNotice::writeFailed(QDir::toNativeSeparators(path)));
            return ErrorCode::OpenFailed;
        }
        m_connections->start(m_url, m_file.size(), m_planner.startFile(m_file.size(), m_file.servesRanges()),
                             m_probe->takeAnswer());
        setFinished(false);
    } else if (m_state == Paused || recovering) {
        if (!m_writer->open())
            return ErrorCode::OpenFailed;
        m_connections->resume();
    } else {
        qDebug() << "MultithreadedDownloader::start" << "任务不是停止的，有问题";
    }

    stopProgressTimer();
    m_progressTimerId = startTimer(1000, Qt::CoarseTimer);
    if (m_state != Running)
        setState(Running);
    prefetchNext();
    // A file of zero bytes has no range to ask for: it is complete as it is.
    if (m_connections->isEmpty() && m_writer->isOpen())
        endFile();
    return ErrorCode::Success;
}

ErrorCode MultithreadedDownloader::pause()
{
    if (m_state != Running)
        return ErrorCode::Success;
    if (fileLoaded() && !m_file.servesRanges()) {
        qWarning() << ": Pause is not available";
        return ErrorCode::Failed;
    }
    incident().end();
    incident().newCourse();
    if (m_probeStep == ProbeStep::Asking) {
        // The probe is asked again on resume.
        abortProbe();
        m_probeStep = ProbeStep::AskAgain;
    }
    pauseMissions();
    setState(Paused);
    return ErrorCode::Success;
}

// The file in progress ends, a probe to be asked again with it; what the file
// received is written (the close is queued behind its blocks, so the GUI
// thread does not wait for the disk), and digests still to come are not awaited.
ErrorCode MultithreadedDownloader::stop()
{
    incident().end();
    incident().newCourse();
    abortProbe();
    m_probeStep = ProbeStep::None;
    m_peeks->forget();
    stopProgressTimer();
    m_probe->releaseSentAhead();
    clearMissions();
    m_file.release();
    m_digests.clear();
    m_writer->forgetFinishedFiles();
    if (m_state != Stopped)
        setState(Stopped);
    return ErrorCode::Success;
}

// ---- the file's connections

// The downloader hears each request of the file.
void MultithreadedDownloader::wire(DownloadMission *mission)
{
    connect(mission, &DownloadMission::finished, this, &MultithreadedDownloader::on_missionFinished);
    connect(mission, &DownloadMission::replyError, this, &MultithreadedDownloader::errorHanding);
    connect(mission, &DownloadMission::receiving, m_reconnection, &Reconnection::receiving);
    connect(mission, &DownloadMission::stalled, this, &MultithreadedDownloader::onMissionStalled);
    connect(mission, &DownloadMission::answerSlow, this, [this, mission] {
        if (m_connections->of(mission) && m_state == Running)
            m_peeks->answerSlow(m_url, [mission](const QString &why) { mission->failWaitingAnswer(why); });
    });
}

void MultithreadedDownloader::on_missionFinished()
{
    DownloadMission *mission = m_connections->of(sender());
    if (!mission || m_state == Stopped)
        return;
    if (m_state == Running && m_connections->nextPiece(mission))
        return;
    if (m_connections->allFinished())
        endFile();
}

// The file is fetched again from its first byte over one request without a
// Range header; what the ranges wrote is written over with the same bytes.
void MultithreadedDownloader::fallBackToOneConnection(const QString &why)
{
    qWarning() << "MultithreadedDownloader: one connection for" << m_file.task().url << ":" << why;
    clearMissions();
    incident().newCourse();
    m_file.fetchWhole();
    m_planner.oneConnection();
    m_connections->start(m_url, m_file.size(), {PiecePlanner::Range{0, -1}}, nullptr);
}

// The probe's length was wrong and the package list gives none: the answers'
// size decides, and the file starts again at that size.
void MultithreadedDownloader::adoptSize(qint64 size)
{
    clearMissions();
    m_file.adoptSize(size);
    resume();
}

// Nothing of the queue stays on the network while paused: what was sent
// ahead is asked again on resume.
void MultithreadedDownloader::pauseMissions()
{
    m_probe->releaseSentAhead();
    m_connections->pause();
}

void MultithreadedDownloader::clearMissions()
{
    m_probe->releaseAnswer();
    m_connections->clear();
}

// ---- failures and recovery

void MultithreadedDownloader::errorHanding(QNetworkReply::NetworkError err)
{
    DownloadMission *mission = m_connections->of(sender());
    if (!mission)
        return;
    qDebug() << "下载出错： " << mission->errorString();
    if (m_state != Running)
        return; // this incident has paused the download already
    if (mission->refusal() != ServerAnswer::NoRefusal) {
        handleRefusal(mission);
        return;
    }
    const int status = mission->lastStatus();
    m_peeks->failed(m_url, err, status);
    switch (RetryPolicy::afterRangeFailure(RetryPolicy::isTransient(err, status), m_reconnection->reaches(m_url.host()),
                                           mission->consecutiveFailures(), incident().resumes(),
                                           mission->lastFailureAnswered())) {
    case RetryPolicy::Step::WaitForInterface:
        incident().newCourse();
        pauseMissions();
        m_reconnection->waitForInterface();
        return;
    case RetryPolicy::Step::TryAgain: {
        // The failed range alone, while the other ranges go on.
        const QPointer<DownloadMission> target(mission);
        m_reconnection->retryRange(mission->consecutiveFailures(), [this, target] {
            if (target && m_state == Running && m_connections->of(target) && target->state() == Paused)
                target->start();
        });
        return;
    }
    case RetryPolicy::Step::ResumeLater:
        // The whole download waits: the server fails for all of its ranges alike.
        incident().newCourse();
        pauseMissions();
        m_reconnection->resumeLater([this] {
            if (m_probeStep == ProbeStep::Asking || m_state != Running || !incident().waitsForResume())
                return;
            const ErrorCode result = resume();
            if (result != ErrorCode::Success)
                qDebug() << "自动重新下载任务失败：" << toInt(result);
        });
        return;
    case RetryPolicy::Step::GiveUp:
        // An answer refused for its header is no network failure: the player is told what it was.
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_file.task().url, mission->errorString(),
               m_peeks->headerTooLarge() ? DownloadNotice::networkProblem(mission->errorString())
                                         : DownloadNotice::requestFailed(err, status, mission->errorString()));
        return;
    }
}

// An answer that came whole but does not fit: ask again, or change how the
// file is fetched; nothing of it was written.
void MultithreadedDownloader::handleRefusal(DownloadMission *mission)
{
    const ServerAnswer::Refused refused{mission->refusal(), mission->answerTotal(), m_file.size(),
                                        m_file.sizeDecided(), incident().refusedAnswers()};
    switch (ServerAnswer::afterRefusal(refused)) {
    case ServerAnswer::Course::Nothing:
        return;
    case ServerAnswer::Course::AskAgain:
        incident().askedAgain();
        mission->start();
        return;
    case ServerAnswer::Course::OneConnection:
        fallBackToOneConnection(ServerAnswer::whyOneConnection(refused.refusal));
        return;
    case ServerAnswer::Course::AdoptSize:
        adoptSize(refused.statedSize);
        return;
    case ServerAnswer::Course::SizeMismatch:
        // The server's file is not the list's: nothing of it can be verified,
        // and what the download grew for it goes.
        m_writer->discard();
        failQueue(SizeMismatchError, QStringLiteral("File size does not match : ") + m_file.task().filePath,
                  QStringLiteral("the server gives %1 bytes, the package list %2").arg(refused.statedSize).arg(m_file.size()),
                  DownloadNotice::sizeMismatch());
        return;
    case ServerAnswer::Course::GiveUp:
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_file.task().url, mission->errorString(),
               DownloadNotice::encodedContent());
        return;
    }
}

// A request brought nothing, or too little, for a while and is asked again;
// a server that keeps doing so is given up on.
void MultithreadedDownloader::onMissionStalled()
{
    if (!m_connections->of(sender()) || m_state != Running)
        return;
    if (!m_reconnection->stalled())
        giveUp(TooSlowError, QStringLiteral("The server is too slow : ") + m_file.task().url,
               QStringLiteral("the file stalled %1 times").arg(incident().stalls()), DownloadNotice::tooSlow());
}

// What an outage interrupted goes on once an interface is back.
void MultithreadedDownloader::checkNetworkStatus()
{
    if (!m_reconnection->interfaceBack(m_state == Running))
        return;
    if (m_probeStep == ProbeStep::AskAgain) {
        retryProbe();
        return;
    }
    const ErrorCode result = resume();
    if (result != ErrorCode::Success)
        qDebug() << "自动重新下载任务失败：" << toInt(result);
}

// The automatic attempts are spent, or the failure will not pass by itself:
// the file stays paused with what it has, for the player's resume.
void MultithreadedDownloader::giveUp(Error err, const QString &title, const QString &detail, const QString &notice)
{
    setError(err, title, detail, notice);
    incident().end();
    incident().newCourse();
    pauseMissions();
    if (m_state != Paused)
        setState(Paused);
    emit error(err);
}

// The queue cannot go on with this file: everything stops, and nothing starts
// again by itself.
void MultithreadedDownloader::failQueue(Error err, const QString &title, const QString &detail, const QString &notice)
{
    setError(err, title, detail, notice);
    stop();
    emit error(err);
}

void MultithreadedDownloader::setError(Error err, const QString &title, const QString &detail, const QString &notice)
{
    m_lastError.text = detail.isEmpty() ? title : title + QStringLiteral(" : ") + detail;
    m_lastError.notice = notice;
    qWarning() << "MultithreadedDownloader:" << m_lastError.text;
    const ErrorCode code = err == OpenFileError || err == WriteFileError ? ErrorCode::OpenFailed
                         : err == LoadTaskError ? ErrorCode::LoadTaskFailed
                                                : ErrorCode::Failed;
    LauncherLogger::error(code, title, detail);
}

// ---- the start of an answer, read over a socket of our own

void MultithreadedDownloader::onPeeked(AnswerPeek::Verdict verdict)
{
    const QString found = AnswerPeek::describe(verdict);
    if (!found.isEmpty())
        qWarning() << "MultithreadedDownloader:" << found << m_url;
    if (verdict == AnswerPeek::HeaderTooLarge) {
        // Each attempt whose header does not come in time fails as this one.
        m_probe->failWaitingAnswer(found);
        const QList<DownloadMission *> missions = m_connections->missions(); // a failure may change course
        for (DownloadMission *mission : missions)
            mission->failWaitingAnswer(found);
    } else if (verdict == AnswerPeek::NotHttp) {
        // Asked again it answers the same: nothing to wait for.
        if (m_probeStep == ProbeStep::AskAgain) {
            m_probeFailure.text = found;
            m_probeFailure.transient = false;
            m_probeFailure.notice = DownloadNotice::networkProblem(found);
        } else if (fileLoaded() && m_state == Running) {
            giveUp(NetworkError, QStringLiteral("Download failed : ") + m_file.task().url, found,
                   DownloadNotice::networkProblem(found));
        }
    }
}

// ---- settings passed on to the requests

void MultithreadedDownloader::setRequestTimeout(int milliseconds)
{
    m_probe->setTimeout(milliseconds);
    m_peeks->setTimeout(qMax(1000, milliseconds / 3));
}

void MultithreadedDownloader::setReadBufferSize(qint64 size)
{
    changeLimits([size](RequestLimits &limits) { limits.readBufferSize = size; });
}

void MultithreadedDownloader::setStallTimeout(int milliseconds)
{
    changeLimits([milliseconds](RequestLimits &limits) { limits.stallMs = milliseconds; });
}

void MultithreadedDownloader::setLowSpeedLimit(int bytesPerSecond, int milliseconds)
{
    changeLimits([=](RequestLimits &limits) {
        limits.lowSpeedBytesPerSecond = qMax(0, bytesPerSecond);
        limits.lowSpeedMs = qMax(1, milliseconds);
    });
}

void MultithreadedDownloader::setHeaderWatch(int milliseconds)
{
    changeLimits([milliseconds](RequestLimits &limits) { limits.headerWatchMs = qMax(0, milliseconds); });
}

// Every request of the download is watched alike: the probe, the ranges, a peek.
void MultithreadedDownloader::changeLimits(const std::function<void(RequestLimits &)> &change)
{
    RequestLimits limits = m_connections->limits();
    change(limits);
    m_connections->setLimits(limits);
    m_probe->setLimits(limits);
    m_peeks->setRequestClock(limits.clock);
}

// ---- progress and state

qint64 MultithreadedDownloader::progressNow()
{
    return m_connections->isEmpty() ? m_progress.shown() : m_progress.shown(m_connections->written(), m_file.size());
}

void MultithreadedDownloader::stopProgressTimer()
{
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = 0;
}

void MultithreadedDownloader::reportProgress()
{
    emit downloadProgress(progressNow(), m_progress.total());
}

void MultithreadedDownloader::setState(AbstractMission::State state)
{
    AbstractMission::setState(state);
    emit stateChanged(state);
}

void MultithreadedDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_progressTimerId && m_progressTimerId != 0) {
        reportProgress();
        return;
    }
    AbstractMission::timerEvent(event);
}

// ---- kept for the interface

QByteArray MultithreadedDownloader::blockingGet(const QUrl &url)
{
    return PlainRequest::get(m_manager, url, m_probe->timeout());
}

void MultithreadedDownloader::post(const QUrl &url, const QByteArray &body)
{
    PlainRequest::post(m_manager, url, body);
}

bool MultithreadedDownloader::checkFileMd5(const QString &path, const QString &md5)
{
    return Platform::fileMatchesMd5(path, md5);
}

bool MultithreadedDownloader::hasRunningMission() const
{
    return m_connections->anyRunning();
}

// The digest's result is handled where it comes, matched by its file's path.
void MultithreadedDownloader::handleTaskResult(ErrorCode result)
{
    Q_UNUSED(result);
}

void MultithreadedDownloader::networkErrorOccurred()
{
    if (m_eventLoop->isRunning())
        m_eventLoop->quit();
}

} // namespace Zarvek
