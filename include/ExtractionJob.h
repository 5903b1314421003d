#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace Zarvek {

// One extraction of a downloaded package with 7-Zip: up to maxRuns runs on one
// process object, percentages read from 7-Zip's output, and one outcome
// (complete, or failed with a text and what the last run's exit code and error
// output say of the cause). A run that cannot even start counts as a failed
// run. Deletes itself after its outcome.
class ExtractionJob : public QObject
{
    Q_OBJECT
public:
    ExtractionJob(const QString &unpackerPath, const QString &packagePath, const QString &outputDir,
                  const QString &packagesInfo, QObject *parent = nullptr);

    enum class Cause {
        Unknown,
        // The volume filled: downloading again would not help, freeing space would.
        NoSpace,
    };
    Q_ENUM(Cause)

    void start();

    // The first percentage that follows a blank in a chunk of 7-Zip output, or -1.
    static int firstPercentage(const QString &chunk);
    // Why a run that ended with this exit code and error output failed.
    static Cause causeOf(int exitCode, const QByteArray &errorOutput);

signals:
    void progress(int percent);
    void complete();
    void failed(const QString &text, Zarvek::ExtractionJob::Cause cause);

private:
    void extractAttempt();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void onOutput();
    void onErrorOutput();

    int m_runCount = 0;
    const int m_maxRuns = 2;
    QString m_unpackerPath;
    QString m_packagePath;
    QString m_packagesInfo;
    QStringList m_arguments;
    QProcess *m_process;
    // The end of the last run's error output, where 7-Zip says why it failed.
    QByteArray m_errorOutput;
    Cause m_cause = Cause::Unknown;
    bool m_ended = false;
};

} // namespace Zarvek
