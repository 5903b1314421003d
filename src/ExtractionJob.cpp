#include "ExtractionJob.h"

#include <QDebug>
#include <QRegularExpression>

namespace Zarvek {

ExtractionJob::ExtractionJob(const QString &unpackerPath, const QString &packagePath, const QString &outputDir,
                             const QString &packagesInfo, QObject *parent)
    : QObject(parent)
    , m_unpackerPath(unpackerPath)
    , m_packagePath(packagePath)
    , m_packagesInfo(packagesInfo)
    // The package comes last, after "--", with wildcard matching off: 7-Zip
    // reads its path as one file name, never as a switch or a pattern.
    , m_arguments({QStringLiteral("x"), QStringLiteral("-o") + outputDir, QStringLiteral("-y"), QStringLiteral("-bsp1"),
                   QStringLiteral("-spd"), QStringLiteral("--"), packagePath})
    , m_process(new QProcess(this))
{
    connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, &ExtractionJob::onFinished);
    connect(m_process, &QProcess::errorOccurred, this, &ExtractionJob::onErrorOccurred);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &ExtractionJob::onOutput);
    connect(m_process, &QProcess::readyReadStandardError, this, &ExtractionJob::onErrorOutput);
}

void ExtractionJob::start()
{
    extractAttempt();
}

int ExtractionJob::firstPercentage(const QString &chunk)
{
    static const QRegularExpression percent(QStringLiteral("(?<= )\\d+(?=%)"));
    const QRegularExpressionMatch match = percent.match(chunk);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const int value = match.captured().toInt(&ok);
    return ok ? value : -1;
}

ExtractionJob::Cause ExtractionJob::causeOf(int exitCode, const QByteArray &errorOutput)
{
    // 7-Zip's fatal error, with the system's words for a full volume: "errno=28
    // : No space left on device" where POSIX speaks, "There is not enough
    // space on the disk" on Windows.
    static const QRegularExpression full(QStringLiteral("no space left|not enough space|disk (is )?full|errno=28\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    if (exitCode == 2 && full.match(QString::fromLocal8Bit(errorOutput)).hasMatch())
        return Cause::NoSpace;
    return Cause::Unknown;
}

void ExtractionJob::extractAttempt()
{
    if (m_runCount < m_maxRuns) {
        ++m_runCount;
        m_errorOutput.clear();
        m_cause = Cause::Unknown;
        m_process->start(m_unpackerPath, m_arguments, QIODevice::ReadWrite);
        return;
    }
    const QString text = QStringLiteral("Failed to extract after %1 attempts. 7z.exe path: %2, Package path: %3, "
                                        "Error: %4, Packages info:\n%5")
                             .arg(QString::number(m_runCount), m_unpackerPath, m_packagePath,
                                  m_process->errorString(), m_packagesInfo);
    qDebug().noquote() << text;
    if (!m_errorOutput.trimmed().isEmpty())
        qDebug().noquote() << "7-Zip:" << QString::fromLocal8Bit(m_errorOutput).trimmed();
    m_ended = true;
    emit failed(text, m_cause);
    deleteLater();
}

void ExtractionJob::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (m_ended)
        return;
    if (status == QProcess::NormalExit && exitCode == 0) {
        m_ended = true;
        emit complete();
        deleteLater();
        return;
    }
    onErrorOutput(); // what is still unread of it
    m_cause = status == QProcess::NormalExit ? causeOf(exitCode, m_errorOutput) : Cause::Unknown;
    extractAttempt();
}

void ExtractionJob::onErrorOccurred(QProcess::ProcessError error)
{
    // A program that never starts never reports finished; without this the job
    // would wait for ever.
    if (m_ended || error != QProcess::FailedToStart)
        return;
    // Started from the slot of the failed start: run the next attempt once the
    // process object has settled back to NotRunning.
    QMetaObject::invokeMethod(this, [this] { if (!m_ended) extractAttempt(); }, Qt::QueuedConnection);
}

void ExtractionJob::onErrorOutput()
{
    // Bounded: only its end tells why a run failed.
    static const int kKept = 8192;
    m_errorOutput += m_process->readAllStandardError();
    if (m_errorOutput.size() > kKept)
        m_errorOutput = m_errorOutput.right(kKept);
}

void ExtractionJob::onOutput()
{
    const QString chunk = QString::fromUtf8(m_process->readAllStandardOutput());
    const int percent = firstPercentage(chunk);
    if (percent >= 0)
        emit progress(percent);
}

} // namespace Zarvek
