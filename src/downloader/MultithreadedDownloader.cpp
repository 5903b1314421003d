#include "MultithreadedDownloader.h"

#include "BuildSettings.h"
#include "DownloadMission.h"
#include "DownloadNotice.h"
#include "FileProbe.h"
#include "LauncherLogger.h"
#include "MultithreadedDownloaderWriter.h"
#include "NetworkStatus.h"
#include "RetryTimer.h"
#include "StreamingAllocator.h"

#include "ReportTexts.h"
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
#if QT_CONFIG(ssl)
#include <QSslConfiguration>
#endif

namespace Zarvek {

namespace {

// A reply holds at most this much unread; with the writer's high mark it bounds
// what a fast network can pile up in memory ahead of a slow disk.
constexpr qint64 kDefaultReadBufferSize = 512 * 1024;
constexpr qint64 kWriterHighMark = PiecePlanner::kBytesAhead; // one bound for what waits in memory
constexpr qint64 kWriterLowMark = 2 * 1024 * 1024;

QString whyOneConnection(DownloadMission::Refusal refusal)
{
    switch (refusal) {
    case DownloadMission::RangeIgnored:
        return QStringLiteral("the server answers ranged requests with the whole file");
    case DownloadMission::RangeMisplaced:
        return QStringLiteral("the server keeps answering other ranges than asked");
    default:
        return QStringLiteral("the server answers ranged requests with 416");
    }
}

} // namespace

MultithreadedDownloader::MultithreadedDownloader(QObject *parent)
    : MultithreadedDownloader(nullptr, parent)
{
}

MultithreadedDownloader::MultithreadedDownloader(NetworkStatusSource *status, QObject *parent)
    : AbstractMission(parent)
    , m_requestTimeout(BuildSettings::kDownloadRequestTimeoutSeconds * 1000)
    , m_readBufferSize(kDefaultReadBufferSize)
{
    qRegisterMetaType<DownloadTask>("DownloadTask");
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<MultithreadedDownloader::Error>("MultithreadedDownloader::Error");

    m_planner.setThreadCount(PiecePlanner::defaultConnections());
    if (!status) {
        m_ownStatus = std::make_unique<SystemNetworkStatus>();
        status = m_ownStatus.get();
    }
    m_status = status;
    keepStreamingBuffersMapped();
    m_ownRetryTimer = std::make_unique<QtRetryTimer>();
    m_retryTimer = m_ownRetryTimer.get();

    m_eventLoop = new QEventLoop(this);
    m_manager = new QNetworkAccessManager(this);
    m_probe = new FileProbe(m_manager, this);
    m_probe->setTimeout(m_requestTimeout);
    m_probe->setHeaderWatch(m_headerWatchMs);
    m_probe->setReadBufferSize(m_readBufferSize);
    connect(m_probe, &FileProbe::answered, this, &MultithreadedDownloader::onProbeAnswered);
    connect(m_probe, &FileProbe::headerSlow, this, &MultithreadedDownloader::onProbeHeaderSlow);
    m_writer = new MultithreadedDownloaderWriter(this);
    m_writer->setQueueMarks(kWriterHighMark, kWriterLowMark);
    connect(m_writer, &MultithreadedDownloaderWriter::drained, this, &MultithreadedDownloader::onWriterDrained);
    connect(m_writer, &MultithreadedDownloaderWriter::fileFinished, this, &MultithreadedDownloader::onFileFinished);
    connect(m_writer, &MultithreadedDownloaderWriter::writeFailed, this, &MultithreadedDownloader::onWriteFailed);

    connect(this, &MultithreadedDownloader::startTaskSignal, this, &MultithreadedDownloader::startTask,
            Qt::DirectConnection);
    connect(this, &MultithreadedDownloader::taskFinished, this, &MultithreadedDownloader::handleTaskResult);

    m_networkTimer.setInterval(m_networkCheckInterval);
    connect(&m_networkTimer, &QTimer::timeout, this, &MultithreadedDownloader::checkNetworkStatus);
    m_networkTimer.start();
}

MultithreadedDownloader::~MultithreadedDownloader()
{
    m_networkTimer.stop();
    stopProgressTimer();
    for (DownloadMission *mission : qAsConst(m_missions)) {
        mission->stop();
        delete mission;
    }
    m_missions.clear();
    // Writes what is queued and ends the worker before the manager goes.
    delete m_writer;
    m_writer = nullptr;
}

void MultithreadedDownloader::setRetryTimer(RetryTimer *timer)
{
    m_retryTimer = timer ? timer : m_ownRetryTimer.get();
}

// ---- the queue

ErrorCode MultithreadedDownloader::downloadTasks(QQueue<DownloadTask> tasks, qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_probeLoop)
        return ErrorCode::Failed; // the owner's last call still waits for its first probe
    // A file in progress is ended cleanly before the new queue takes over.
    if (m_state != Stopped || m_probing || !m_checks.isEmpty() || m_writer->isOpen())
        halt();
    m_bytesReceived = bytesReceived;
    m_bytesTotal = bytesTotal;
    m_lastReported = 0;
    m_tasks = tasks;
    m_digestAttempts.clear();
    m_lastErrorString.clear();
    m_lastErrorNotice.clear();
    cancelAutoResume();
    endIncident();
    if (m_tasks.isEmpty())
        return ErrorCode::Success;
    emit startTaskSignal(m_tasks.dequeue());
    // The owner learns from the state whether the first file could be asked
    // for at all, so its probe is waited for here; the files after it go on
    // from their replies' signals.
    if (m_probing) {
        QEventLoop loop;
        m_probeLoop = &loop;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        m_probeLoop = nullptr;
    }
    return ErrorCode::Success;
}

void MultithreadedDownloader::startTask(const DownloadTask &task)
{
    if (m_state == Paused) {
        const ErrorCode result = start();
        if (result != ErrorCode::Success)
            qDebug() << "Paused 开始之后下载出错：" << toInt(result);
        return;
    }
    m_currentTask = task;
    m_probeAttempts = 0;
    m_fileStalls = 0;
    forgetAnswerCheck();
    loadTask(task);
}

// Starts the next file of the queue when none is in progress and the player
// has not paused; ends the queue when no file is left and every digest is in.
void MultithreadedDownloader::startNextFile()
{
    if (m_state == Paused || m_probing || m_probePending || m_writer->isOpen())
        return;
    if (!m_tasks.isEmpty()) {
        emit startTaskSignal(m_tasks.dequeue());
        return;
    }
    if (m_checks.isEmpty()) {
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
    m_bytesReceived += m_fileSize;
    stopProgressTimer();
    clearMissions();
    m_finishedCount = 0;
    Check check;
    check.ordinal = ++m_finishRequests;
    check.task = m_currentTask;
    check.size = m_fileSize;
    m_checks.enqueue(check);
    m_writer->finishFile();
    resetWriter();
    m_fileSize = -1;
    // The download stays running between two files, and after the last one
    // until its digest is in: the queue ends with the last digest's result.
    startNextFile();
}

void MultithreadedDownloader::onFileFinished(const QString &path, const QByteArray &md5Hex, const QString &error)
{
    Q_UNUSED(path);
    const quint64 ordinal = ++m_finishResults;
    // Results come in the order the files were finished; those of a stopped queue are dropped.
    while (!m_checks.isEmpty() && m_checks.head().ordinal < ordinal)
        m_checks.dequeue();
    if (m_checks.isEmpty() || m_checks.head().ordinal != ordinal)
        return;
    m_check = m_checks.dequeue();
    m_check.digest = md5Hex;
    m_check.error = error;
    emit taskFinished(ErrorCode::Success);
}

void MultithreadedDownloader::handleTaskResult(ErrorCode result)
{
    Q_UNUSED(result);
    const Check check = m_check;
    qDebug() << "任务完成" << check.task.url;
    // A write failure has failed the queue already; an error here means the
    // file could not be read back for its digest, which counts as a failed check.
    const QByteArray expected = check.task.md5.toUtf8().toLower();
    const bool match = check.error.isEmpty() && Platform::isSameMd5(check.digest, check.task.md5);
    qDebug() << "file path :" << check.task.filePath << " , file md5 :" << check.digest << " ,right md5"
             << expected << " 对比结果：" << match << check.error;
    if (match) {
        m_digestAttempts.remove(check.task.filePath);
    } else {
        m_bytesReceived -= check.size;
        const int attempts = ++m_digestAttempts[check.task.filePath];
        if (RetryPolicy::digestAttemptsSpent(attempts)) {
            const bool unreadable = !check.error.isEmpty();
            failQueue(Md5MismatchError,
                      (unreadable ? QStringLiteral("File could not be verified after %1 attempts : ")
                                  : QStringLiteral("File md5 does not match after %1 attempts : "))
                              .arg(attempts)
                          + check.task.filePath,
                      unreadable ? check.error
                                 : QStringLiteral("expected %1, got %2")
                                       .arg(QString::fromUtf8(expected), QString::fromUtf8(check.digest)),
                      DownloadNotice::digestFailed());
            return;
        }
        m_tasks.enqueue(check.task);
    }
    emit downloadProgress(progressNow(), m_bytesTotal);
    startNextFile();
}

bool MultithreadedDownloader::checkFileMd5(const QString &path, const QString &md5)
{
    return Platform::fileMatchesMd5(path, md5);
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
    releaseProbeReply();
    setUrl(addressOf(task));
    m_manager->setProxy(QNetworkProxy::NoProxy);

    const bool asGet = task.size > 0 && m_planner.isFetchedInOneRequest(task.size);
    m_probing = true;
    m_probePending = false;
    m_probeError.clear();
    m_probeNotice.clear();
    m_probeTransient = false;
    m_probeAnswered = false;
    QNetworkReply *sentAhead = asGet ? m_probe->takeSentAhead(m_url) : nullptr;
    if (!asGet)
        m_probe->releaseSentAhead();
    if (m_state != Running)
        setState(Running);
    if (m_probing)
        m_probe->start(m_url, asGet, task.size, sentAhead);
    else if (sentAhead)
        sentAhead->deleteLater(); // the owner stopped in its handler
}

void MultithreadedDownloader::onProbeAnswered(QNetworkReply *reply, bool timedOut)
{
    m_planner.setProbeWait(m_probe->waitMs());
    m_probing = false;
    afterProbe(judgeProbe(reply, timedOut));
}

// What the probe's answer says of the file; the writer is set up for it on success.
ErrorCode MultithreadedDownloader::judgeProbe(QNetworkReply *reply, bool timedOut)
{
    if (!reply) {
        m_probeError = QStringLiteral("no answer");
        m_probeTransient = true;
        return ErrorCode::LoadTaskFailed;
    }
    const DownloadTask &task = m_currentTask;
    const bool asGet = m_probe->isGet();
    const int hops = m_probe->hops();
    const ServerAnswer::Headers answer = ServerAnswer::of(*reply);
    const QString name = ServerAnswer::fileName(answer);
    const qint64 length = ServerAnswer::statedLength(answer);
    m_rangeSupported = ServerAnswer::servesRanges(answer, asGet);
    const QNetworkReply::NetworkError err = timedOut ? QNetworkReply::TimeoutError : reply->error();
    const QString redirectRefused = ServerAnswer::describe(ServerAnswer::redirect(answer, hops), answer, hops);
    const QString errorText = !m_probe->failText().isEmpty() ? m_probe->failText()
                              : timedOut ? QStringLiteral("no answer within %1 ms").arg(m_requestTimeout)
                              : !redirectRefused.isEmpty() ? redirectRefused
                                                           : reply->errorString();
    // A GET whose headers came is the file's answer, even when its body was cut
    // right after them: the first mission goes on with what it brought.
    const bool answered = !timedOut && answer.status >= 200 && answer.status < 300;
    const bool probed = asGet ? answered : answered && !answer.failed;
    if (asGet && probed && !name.isEmpty()) {
        m_probeReply = reply;
    } else {
        if (timedOut)
            reply->abort();
        reply->deleteLater();
    }

    // Only a successful answer describes the file: the length of an error page is not its size.
    if (!probed) {
        m_probeError = errorText;
        m_probeTransient = RetryPolicy::isTransient(err, answer.status);
        // The probe let go of an answer refused for what it is (its header).
        m_probeAnswered = !m_probe->failText().isEmpty();
        m_probeNotice = m_probeAnswered ? DownloadNotice::networkProblem(errorText)
                                        : DownloadNotice::requestFailed(err, answer.status, errorText);
        checkAnswerIfClosedEarly(err, answer.status);
        return ErrorCode::LoadTaskFailed;
    }
    // A file of zero bytes is a file too; only a missing or negative length
    // fails (a GET's length is its range's, the package list gives the size).
    if (name.isEmpty() || (!asGet && length < 0)) {
        m_probeError = QStringLiteral("the answer gave no file name or size");
        return ErrorCode::LoadTaskFailed;
    }
    // Where the package list gives a size, it decides: the file is never made
    // larger than that, and the ranged answers must agree with it. A probe that
    // states another size puts it in doubt: the file is not grown to it before
    // an answer agrees (a list that says 5 GiB for a file of 256 KiB would
    // leave 5 GiB behind, or fill the disk).
    m_sizeFromTask = task.size > 0;
    m_sizeAdopted = false;
    m_refusedAnswers = 0;
    const bool sizeInDoubt = m_sizeFromTask && length >= 0 && length != task.size;
    if (sizeInDoubt)
        qWarning() << "the probe gives" << task.url << length << "bytes, the package list" << task.size;
    prepareFile(m_sizeFromTask ? task.size : length, !sizeInDoubt);
    return ErrorCode::Success;
}

void MultithreadedDownloader::afterProbe(ErrorCode result)
{
    if (m_probeLoop)
        m_probeLoop->quit();
    if (result == ErrorCode::Success) {
        const ErrorCode started = resume();
        if (started != ErrorCode::Success)
            qDebug() << "开始之后下载出错：" << toInt(started);
        return;
    }
    qDebug() << "加载任务失败" << m_probeError;
    m_probePending = true;
    afterCheck([this, token = m_runToken] {
        if (token == m_runToken)
            decideProbeFailure();
    });
}

void MultithreadedDownloader::decideProbeFailure()
{
    switch (RetryPolicy::afterProbeFailure(m_probeTransient, reachesServer(), m_probeAttempts, m_probeAnswered)) {
    case RetryPolicy::Step::WaitForInterface:
        waitForNetwork();
        return;
    case RetryPolicy::Step::TryAgain: {
        const int delay = RetryPolicy::waitBeforeAttempt(++m_probeAttempts);
        qDebug() << "asking for the file again in" << delay << "ms, attempt" << m_probeAttempts;
        announce(m_probeAttempts, delay);
        const quint64 token = ++m_autoResumeToken;
        m_retryTimer->callAfter(delay, this, [this, token] {
            afterCheck([this, token] {
                if (token == m_autoResumeToken)
                    retryProbe();
            });
        });
        return;
    }
    case RetryPolicy::Step::ResumeLater:
    case RetryPolicy::Step::GiveUp:
        break;
    }
    m_probePending = false;
    failQueue(LoadTaskError, QStringLiteral("Load task failed : ") + m_currentTask.url, m_probeError, m_probeNotice);
}

// The file in progress waits for its probe to be sent again: a wait before an
// attempt, an interface, or the player's resume after a pause.
void MultithreadedDownloader::retryProbe()
{
    if (!m_probePending || m_state != Running || m_currentTask.url.isEmpty())
        return;
    loadTask(m_currentTask);
}

void MultithreadedDownloader::abortProbe()
{
    m_probe->abort();
    m_probing = false;
    if (m_probeLoop)
        m_probeLoop->quit();
}

// A probe's answer that no mission went on with.
void MultithreadedDownloader::releaseProbeReply()
{
    if (!m_probeReply)
        return;
    QNetworkReply *reply = m_probeReply;
    m_probeReply = nullptr;
    reply->deleteLater();
}

bool MultithreadedDownloader::fileLoaded() const
{
    return !m_probing && !m_writer->fileName().isEmpty() && m_fileSize >= 0 && !m_url.isEmpty();
}

// ---- files sent ahead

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
    if (m_state != Running || m_probing || m_missions.size() > 1)
        return;
    QList<qint64> sizes;
    for (int i = 0; i < m_tasks.size() && i < m_planner.connections(); ++i)
        sizes.append(m_tasks.at(i).size);
    const int ahead = m_planner.filesAhead(m_fileSize, sizes);
    for (int i = m_probe->sentAhead(); i < ahead; ++i)
        m_probe->sendAhead(addressOf(m_tasks.at(i)), m_tasks.at(i).size);
}

// ---- start, pause, stop

ErrorCode MultithreadedDownloader::start()
{
    // The player (or the owner) resumes: a new incident, and no automatic resume pending.
    cancelAutoResume();
    endIncident();
    m_fileStalls = 0;
    const bool wasRunning = m_state == Running;
    const ErrorCode result = resume();
    if (wasRunning && result == ErrorCode::Success && m_state == Running)
        setState(Running); // said again, as every start does
    return result;
}

ErrorCode MultithreadedDownloader::resume()
{
    if (m_probing)
        return ErrorCode::Failed;
    if (!fileLoaded()) {
        // Paused before the file's probe was answered, or between two files.
        if (m_state != Paused)
            return ErrorCode::Failed;
        setState(Running);
        if (m_probePending)
            retryProbe();
        else
            startNextFile();
        return ErrorCode::Success;
    }

    m_pausedByError = false;
    ++m_runToken;
    if (m_missions.isEmpty() && !m_writer->isOpen()) {
        // The file's first start after its probe.
        if (!m_writer->open()) {
            const QString path = m_writer->fileName();
            failQueue(OpenFileError, QStringLiteral("Failed to open file : ") + path, m_writer->openError(),
                      DownloadNotice::writeFailed(QDir::toNativeSeparators(path)));
            return ErrorCode::OpenFailed;
        }
        startFile();
        setFinished(false);
    } else if (m_state == Paused || m_recovering) {
        if (!m_writer->open())
            return ErrorCode::OpenFailed;
        resumeMissions();
    } else {
        qDebug() << "MultithreadedDownloader::start" << "任务不是停止的，有问题";
    }

    stopProgressTimer();
    m_progressTimerId = startTimer(1000, Qt::CoarseTimer);
    if (m_state != Running)
        setState(Running);
    prefetchNext();
    // A file of zero bytes has no range to ask for: it is complete as it is.
    if (m_missions.isEmpty() && m_writer->isOpen())
        endFile();
    return ErrorCode::Success;
}

ErrorCode MultithreadedDownloader::pause()
{
    if (m_state != Running)
        return ErrorCode::Success;
    if (fileLoaded() && !m_rangeSupported) {
        qWarning() << ": Pause is not available";
        return ErrorCode::Failed;
    }
    cancelAutoResume();
    ++m_runToken;
    m_pausedByError = false;
    m_recovering = false;
    m_waitingForNetwork = false;
    if (m_probing) {
        // The probe is asked again on resume.
        abortProbe();
        m_probePending = true;
    }
    pauseMissions();
    setState(Paused);
    return ErrorCode::Success;
}

ErrorCode MultithreadedDownloader::stop()
{
    halt();
    return ErrorCode::Success;
}

// Stops the file in progress; a failed probe stays to be tried again.
void MultithreadedDownloader::halt()
{
    cancelAutoResume();
    ++m_runToken;
    m_pausedByError = false;
    m_recovering = false;
    m_waitingForNetwork = false;
    m_probePending = false;
    abortProbe();
    forgetAnswerCheck();
    stopProgressTimer();
    m_probe->releaseSentAhead();
    clearMissions();
    m_finishedCount = 0;
    // The close is queued behind the file's blocks, so nothing received is lost
    // and the GUI thread does not wait for the disk.
    resetWriter();
    m_fileSize = -1;
    m_checks.clear();
    if (m_state != Stopped)
        setState(Stopped);
}

// ---- the file's connections

// Each connection's first request, as the planner splits the file.
void MultithreadedDownloader::startFile()
{
    const QList<PiecePlanner::Range> ranges = m_planner.startFile(m_fileSize, m_rangeSupported);
    for (const PiecePlanner::Range &range : ranges)
        m_missions.append(createMission(range.first, range.last));
}

void MultithreadedDownloader::resumeMissions()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->start();
        else
            assignNextPiece(mission);
    }
}

DownloadMission *MultithreadedDownloader::createMission(qint64 start, qint64 end)
{
    auto *mission = new DownloadMission(this);
    connect(mission, &DownloadMission::finished, this, &MultithreadedDownloader::on_missionFinished);
    connect(mission, &DownloadMission::replyError, this, &MultithreadedDownloader::errorHanding);
    connect(mission, &DownloadMission::receiving, this, &MultithreadedDownloader::onMissionReceiving);
    connect(mission, &DownloadMission::stalled, this, &MultithreadedDownloader::onMissionStalled);
    connect(mission, &DownloadMission::answerSlow, this, &MultithreadedDownloader::onMissionAnswerSlow);
    mission->setManager(m_manager);
    mission->setWriter(m_writer);
    mission->setRange(start, end);
    mission->setFileSize(m_fileSize);
    mission->setUrl(m_url);
    mission->setReadBufferSize(m_readBufferSize);
    mission->setTimeout(m_stallTimeout);
    mission->setLowSpeedLimit(m_lowSpeedBytesPerSecond, m_lowSpeedTimeMs);
    mission->setHeaderWatch(m_headerWatchMs);
    if (m_probeReply) {
        mission->adopt(m_probeReply);
        m_probeReply = nullptr;
    } else {
        mission->start();
    }
    return mission;
}

void MultithreadedDownloader::on_missionFinished()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state == Stopped)
        return;
    if (m_state == Running && assignNextPiece(mission))
        return;
    m_finishedCount = 0;
    for (DownloadMission *each : qAsConst(m_missions)) {
        if (each->isFinished())
            ++m_finishedCount;
    }
    if (m_finishedCount == m_missions.size())
        endFile();
}

// Gives a connection that finished its piece the next one, if any is left.
bool MultithreadedDownloader::assignNextPiece(DownloadMission *mission)
{
    if (!mission->isFinished())
        return false;
    const PiecePlanner::Finished last{mission->bytesWritten(), mission->lastWaitMs(), mission->lastTransferMs(),
                                      mission->lastRequestBytes()};
    PiecePlanner::Range piece;
    if (!m_planner.nextPiece(last, m_missions.size(), &piece))
        return false;
    mission->setRange(piece.first, piece.last);
    mission->start();
    return true;
}

// The file is fetched again from its first byte over one request without a
// Range header; what the ranges wrote is written over with the same bytes.
void MultithreadedDownloader::fallBackToOneConnection(const QString &why)
{
    qWarning() << "MultithreadedDownloader: one connection for" << m_currentTask.url << ":" << why;
    clearMissions();
    ++m_runToken;
    m_rangeSupported = false;
    m_planner.oneConnection();
    m_missions.append(createMission(0, -1));
}

// The probe's length was wrong and the package list gives none: the answers'
// size decides, and the file starts again at that size.
void MultithreadedDownloader::adoptSize(qint64 size)
{
    qWarning() << "MultithreadedDownloader: the answers give" << m_currentTask.url << size << "bytes, the probe"
               << m_fileSize;
    m_sizeAdopted = true;
    clearMissions();
    prepareFile(size);
    resume();
}

// Nothing of the queue stays on the network while paused: what was sent
// ahead is asked again on resume.
void MultithreadedDownloader::pauseMissions()
{
    m_probe->releaseSentAhead();
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->pause();
    }
}

void MultithreadedDownloader::clearMissions()
{
    releaseProbeReply();
    for (DownloadMission *mission : qAsConst(m_missions)) {
        disconnect(mission, nullptr, this, nullptr);
        if (mission->state() != Stopped)
            mission->stop();
        mission->deleteLater();
    }
    m_missions.clear();
}

// The writer is set up for the file in progress at this size; it opens on
// the file's start, grown to the size at once unless the size is in doubt.
void MultithreadedDownloader::prepareFile(qint64 size, bool grow)
{
    m_writer->close();
    m_writer->setFileName(m_currentTask.filePath);
    m_writer->setSize(size);
    m_writer->setGrowOnOpen(grow);
    m_fileSize = size;
}

void MultithreadedDownloader::resetWriter()
{
    m_writer->close();
    m_writer->setFileName(QString());
    m_writer->setSize(0);
}

void MultithreadedDownloader::onWriterDrained()
{
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->resumeReading();
}

void MultithreadedDownloader::onWriteFailed(const QString &path, const QString &text)
{
    // The file in progress, or one waiting for its digest: the queue fails.
    bool ours = m_state != Stopped && path == m_currentTask.filePath;
    for (const Check &check : qAsConst(m_checks))
        ours = ours || check.task.filePath == path;
    if (!ours)
        return;
    failQueue(WriteFileError, QStringLiteral("Failed to write file : ") + path, text, DownloadNotice::writeFailed(text));
}

// ---- failures and recovery

void MultithreadedDownloader::errorHanding(QNetworkReply::NetworkError err)
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission))
        return;
    qDebug() << "下载出错： " << mission->errorString();
    if (m_state != Running)
        return; // this incident has paused the download already
    if (mission->refusal() != DownloadMission::NoRefusal) {
        handleRefusal(mission);
        return;
    }
    const int status = mission->lastStatus();
    checkAnswerIfClosedEarly(err, status);
    const bool transient = RetryPolicy::isTransient(err, status);
    switch (RetryPolicy::afterRangeFailure(transient, reachesServer(), mission->consecutiveFailures(),
                                           m_autoResumeAttempts, mission->lastFailureAnswered())) {
    case RetryPolicy::Step::WaitForInterface:
        ++m_runToken;
        pauseMissions();
        waitForNetwork();
        return;
    case RetryPolicy::Step::TryAgain:
        retryLater(mission);
        return;
    case RetryPolicy::Step::ResumeLater:
        // The whole download waits: the server fails for all of its ranges alike.
        ++m_runToken;
        pauseMissions();
        m_pausedByError = true;
        resumeLater();
        return;
    case RetryPolicy::Step::GiveUp:
        // An answer refused for its header is no network failure: the player is told what it was.
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, mission->errorString(),
               m_headerTooLarge ? DownloadNotice::networkProblem(mission->errorString())
                                : DownloadNotice::requestFailed(err, status, mission->errorString()));
        return;
    }
}

// A failure that passes waits for an interface only where the server needs one.
bool MultithreadedDownloader::reachesServer()
{
    return m_status->reaches(m_url.host());
}

// Asks for the failed range again after a wait that doubles with each failure,
// while the other ranges go on.
void MultithreadedDownloader::retryLater(DownloadMission *mission)
{
    const int failures = qMax(1, mission->consecutiveFailures());
    const int delay = RetryPolicy::waitBeforeAttempt(failures);
    qDebug() << "retrying a range in" << delay << "ms, attempt" << failures;
    announce(failures, delay);
    const QPointer<DownloadMission> target(mission);
    const quint64 token = m_runToken;
    m_retryTimer->callAfter(delay, this, [this, target, token] {
        afterCheck([this, target, token] {
            if (!target || token != m_runToken || m_state != Running || !m_missions.contains(target)
                || target->state() != Paused)
                return;
            target->start();
        });
    });
}

// A failure of the server that no interface shows: the download resumes by
// itself, a bounded number of times with growing waits.
void MultithreadedDownloader::resumeLater()
{
    ++m_autoResumeAttempts;
    const int attempt = RetryPolicy::kMaxRetries + m_autoResumeAttempts;
    const int delay = RetryPolicy::waitBeforeAttempt(attempt);
    const quint64 token = ++m_autoResumeToken;
    qDebug() << "resuming by itself in" << delay << "ms, attempt" << attempt;
    announce(attempt, delay);
    m_retryTimer->callAfter(delay, this, [this, token] {
        afterCheck([this, token] {
            if (token != m_autoResumeToken || m_probing || m_state != Running || !m_pausedByError)
                return;
            const ErrorCode result = resume();
            if (result != ErrorCode::Success)
                qDebug() << "自动重新下载任务失败：" << toInt(result);
        });
    });
}

void MultithreadedDownloader::cancelAutoResume()
{
    ++m_autoResumeToken;
}

// An answer that came whole but does not fit: ask again, or change how the
// file is fetched; nothing of it was written.
void MultithreadedDownloader::handleRefusal(DownloadMission *mission)
{
    ServerAnswer::Refused refused;
    refused.refusal = mission->refusal();
    refused.statedSize = mission->answerTotal();
    refused.fileSize = m_fileSize;
    refused.sizeDecided = m_sizeFromTask || m_sizeAdopted;
    refused.askedAgain = m_refusedAnswers;
    switch (ServerAnswer::afterRefusal(refused)) {
    case ServerAnswer::Course::Nothing:
        return;
    case ServerAnswer::Course::AskAgain:
        ++m_refusedAnswers;
        mission->start();
        return;
    case ServerAnswer::Course::OneConnection:
        fallBackToOneConnection(whyOneConnection(refused.refusal));
        return;
    case ServerAnswer::Course::AdoptSize:
        adoptSize(refused.statedSize);
        return;
    case ServerAnswer::Course::SizeMismatch:
        // The server's file is not the list's: nothing of it can be verified,
        // and what the download grew for it goes.
        m_writer->discard();
        failQueue(SizeMismatchError, QStringLiteral("File size does not match : ") + m_currentTask.filePath,
                  QStringLiteral("the server gives %1 bytes, the package list %2").arg(refused.statedSize).arg(m_fileSize),
                  DownloadNotice::sizeMismatch());
        return;
    case ServerAnswer::Course::GiveUp:
        giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, mission->errorString(),
               DownloadNotice::encodedContent());
        return;
    }
}

// A request brought nothing, or too little, for a while and is asked again;
// a server that keeps doing so is given up on.
void MultithreadedDownloader::onMissionStalled()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state != Running)
        return;
    if (RetryPolicy::stallsSpent(++m_fileStalls)) {
        giveUp(TooSlowError, QStringLiteral("The server is too slow : ") + m_currentTask.url,
               QStringLiteral("the file stalled %1 times").arg(m_fileStalls), DownloadNotice::tooSlow());
        return;
    }
    m_recovering = true;
    emit reconnecting(m_fileStalls, RetryPolicy::kMaxStallsPerFile, 0);
}

void MultithreadedDownloader::onMissionReceiving()
{
    if (!m_recovering || m_waitingForNetwork)
        return;
    endIncident();
    emit recovered();
}

// Says that the download goes on by itself, once per attempt of the incident.
void MultithreadedDownloader::announce(int attempt, int delayMs)
{
    m_recovering = true;
    if (attempt <= m_announcedAttempt && delayMs >= 0)
        return;
    m_announcedAttempt = qMax(m_announcedAttempt, attempt);
    emit reconnecting(attempt, RetryPolicy::kIncidentAttempts, delayMs);
}

void MultithreadedDownloader::waitForNetwork()
{
    m_online = false; // the network watch resumes when it sees an interface
    if (m_waitingForNetwork)
        return;
    m_waitingForNetwork = true;
    qDebug() << "waiting for a network interface";
    m_recovering = true;
    emit reconnecting(m_announcedAttempt + 1, RetryPolicy::kIncidentAttempts, -1);
}

// Bytes flow again, or the player took over: the next failure is a new incident.
void MultithreadedDownloader::endIncident()
{
    m_recovering = false;
    m_waitingForNetwork = false;
    m_announcedAttempt = 0;
    m_autoResumeAttempts = 0;
    m_probeAttempts = 0;
}

// Resumes only what the loss of every interface interrupted: a download the
// player paused, or one given up on, waits for the player.
void MultithreadedDownloader::checkNetworkStatus()
{
    const bool online = m_status->isOnline();
    if (!online) {
        if (m_online)
            qDebug() << "网络断开";
        m_online = false;
        return;
    }
    if (m_online)
        return;
    m_online = true;
    if (!m_waitingForNetwork || m_state != Running)
        return;
    qDebug() << "网络恢复，开始自动重新下载任务";
    m_waitingForNetwork = false;
    if (m_probePending) {
        retryProbe();
        return;
    }
    const ErrorCode result = resume();
    if (result != ErrorCode::Success)
        qDebug() << "自动重新下载任务失败：" << toInt(result);
}

// Kept for the interface: nothing runs m_eventLoop.
void MultithreadedDownloader::networkErrorOccurred()
{
    if (m_eventLoop->isRunning())
        m_eventLoop->quit();
}

// The automatic attempts are spent, or the failure will not pass by itself:
// the file stays paused with what it has, for the player's resume.
void MultithreadedDownloader::giveUp(Error err, const QString &title, const QString &detail, const QString &notice)
{
    setError(err, title, detail, notice);
    cancelAutoResume();
    ++m_runToken;
    m_recovering = false;
    m_waitingForNetwork = false;
    m_pausedByError = true;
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
    halt();
    emit error(err);
}

void MultithreadedDownloader::setError(Error err, const QString &title, const QString &detail, const QString &notice)
{
    m_lastErrorString = detail.isEmpty() ? title : title + QStringLiteral(" : ") + detail;
    m_lastErrorNotice = notice;
    qWarning() << "MultithreadedDownloader:" << m_lastErrorString;
    const ErrorCode code = err == OpenFileError || err == WriteFileError ? ErrorCode::OpenFailed
                         : err == LoadTaskError ? ErrorCode::LoadTaskFailed
                                                : ErrorCode::Failed;
    LauncherLogger::error(code, title, detail);
}

// ---- the start of an answer, read over a socket of our own

// Once per file; the automatic attempts of the file wait for what it finds.
void MultithreadedDownloader::startAnswerCheck()
{
    if (m_answerCheck || m_answerChecked || m_url.isEmpty())
        return;
    m_answerChecked = true;
    m_answerCheck = new AnswerCheck(m_url, qMax(1000, m_requestTimeout / 3), this);
    connect(m_answerCheck, &AnswerCheck::done, this, &MultithreadedDownloader::onAnswerChecked);
    m_answerCheck->start();
}

// A connection closed without an answer may be a server that does not speak
// HTTP there: its answer is read before the failure is decided on.
void MultithreadedDownloader::checkAnswerIfClosedEarly(QNetworkReply::NetworkError err, int status)
{
    if (status == 0 && err == QNetworkReply::RemoteHostClosedError)
        startAnswerCheck();
}

void MultithreadedDownloader::onAnswerChecked(AnswerCheck::Verdict verdict)
{
    if (sender() != m_answerCheck)
        return;
    m_answerCheck->deleteLater();
    m_answerCheck = nullptr;
    const QString found = AnswerCheck::describe(verdict);
    if (!found.isEmpty())
        qWarning() << "MultithreadedDownloader:" << found << m_url;
    if (verdict == AnswerCheck::HeaderTooLarge) {
        // Each attempt whose header does not come in time fails as this one.
        m_headerTooLarge = true;
        m_probe->failWaitingAnswer(found);
        for (DownloadMission *mission : m_missions)
            mission->failWaitingAnswer(found);
    } else if (verdict == AnswerCheck::NotHttp) {
        // Asked again it answers the same: nothing to wait for.
        if (m_probePending) {
            m_probeError = found;
            m_probeTransient = false;
            m_probeNotice = DownloadNotice::networkProblem(found);
        } else if (fileLoaded() && m_state == Running) {
            giveUp(NetworkError, QStringLiteral("Download failed : ") + m_currentTask.url, found,
                   DownloadNotice::networkProblem(found));
        }
    }
    const QList<std::function<void()>> waiting = m_afterCheck;
    m_afterCheck.clear();
    for (const auto &attempt : waiting)
        attempt();
}

void MultithreadedDownloader::afterCheck(std::function<void()> attempt)
{
    if (m_answerCheck)
        m_afterCheck.append(std::move(attempt));
    else
        attempt();
}

void MultithreadedDownloader::forgetAnswerCheck()
{
    if (m_answerCheck) {
        disconnect(m_answerCheck, nullptr, this, nullptr);
        m_answerCheck->deleteLater();
        m_answerCheck = nullptr;
    }
    m_afterCheck.clear();
    m_answerChecked = false;
    m_headerTooLarge = false;
}

// The probe's answer has no header yet after the header watch.
void MultithreadedDownloader::onProbeHeaderSlow()
{
    if (m_headerTooLarge)
        m_probe->failWaitingAnswer(AnswerCheck::describe(AnswerCheck::HeaderTooLarge));
    else
        startAnswerCheck();
}

void MultithreadedDownloader::onMissionAnswerSlow()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (!mission || !m_missions.contains(mission) || m_state != Running)
        return;
    if (m_headerTooLarge)
        mission->failWaitingAnswer(AnswerCheck::describe(AnswerCheck::HeaderTooLarge));
    else
        startAnswerCheck();
}

// ---- settings passed on to the connections

void MultithreadedDownloader::setRequestTimeout(int milliseconds)
{
    m_requestTimeout = milliseconds;
    m_probe->setTimeout(milliseconds);
}

void MultithreadedDownloader::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    m_probe->setReadBufferSize(size);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setReadBufferSize(size);
}

void MultithreadedDownloader::setStallTimeout(int milliseconds)
{
    m_stallTimeout = milliseconds;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setTimeout(milliseconds);
}

void MultithreadedDownloader::setLowSpeedLimit(int bytesPerSecond, int milliseconds)
{
    m_lowSpeedBytesPerSecond = qMax(0, bytesPerSecond);
    m_lowSpeedTimeMs = qMax(1, milliseconds);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setLowSpeedLimit(m_lowSpeedBytesPerSecond, m_lowSpeedTimeMs);
}

void MultithreadedDownloader::setHeaderWatch(int milliseconds)
{
    m_headerWatchMs = qMax(0, milliseconds);
    m_probe->setHeaderWatch(m_headerWatchMs);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setHeaderWatch(m_headerWatchMs);
}

bool MultithreadedDownloader::hasRunningMission() const
{
    for (DownloadMission *mission : m_missions) {
        if (mission->state() == Running)
            return true;
    }
    return false;
}

// ---- progress and state

qint64 MultithreadedDownloader::progressNow()
{
    qint64 current = m_bytesReceived;
    if (!m_missions.isEmpty()) {
        qint64 file = m_planner.piecesDone();
        for (DownloadMission *mission : qAsConst(m_missions))
            file += mission->bytesWritten();
        current += m_fileSize >= 0 ? qMin(file, m_fileSize) : file;
    }
    // Never backwards: a file fetched again does not take back what was shown.
    m_lastReported = qMax(m_lastReported, current);
    if (m_bytesTotal > 0)
        m_lastReported = qMin(m_lastReported, m_bytesTotal);
    return m_lastReported;
}

void MultithreadedDownloader::stopProgressTimer()
{
    if (m_progressTimerId != 0)
        killTimer(m_progressTimerId);
    m_progressTimerId = 0;
}

void MultithreadedDownloader::reportProgress()
{
    emit downloadProgress(progressNow(), m_bytesTotal);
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

// ---- plain requests

namespace {

// A request that verifies the peer when it can and speaks TLS 1.2.
QNetworkRequest tlsRequest(const QUrl &url)
{
    QNetworkRequest request(url);
#if QT_CONFIG(ssl)
    QSslConfiguration tls = request.sslConfiguration();
    tls.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2);
    request.setSslConfiguration(tls);
#endif
    return request;
}

} // namespace

QByteArray MultithreadedDownloader::blockingGet(const QUrl &url)
{
    QPointer<QNetworkReply> reply = m_manager->get(tlsRequest(url));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        if (reply)
            reply->abort(); // a late answer is not waited for
        loop.quit();
    });
    timeout.start(m_requestTimeout);
    if (reply && !reply->isFinished())
        loop.exec(QEventLoop::AllEvents);
    if (!reply)
        return QByteArray();

    QByteArray body;
    if (timedOut || reply->error() != QNetworkReply::NoError) {
        const QString text = timedOut ? QStringLiteral("no answer within %1 ms").arg(m_requestTimeout)
                                      : reply->errorString();
        LauncherLogger::error(ErrorCode::NetworkError, QString::fromLatin1(ReportText::kUrlError), text);
    } else {
        body = reply->readAll();
    }
    reply->deleteLater();
    return body;
}

void MultithreadedDownloader::post(const QUrl &url, const QByteArray &body)
{
    QNetworkReply *reply = m_manager->post(tlsRequest(url), body);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

} // namespace Zarvek
