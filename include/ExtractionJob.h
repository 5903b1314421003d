#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace Zarvek {

// One extraction of a downloaded package with 7-Zip: up to maxRuns runs on one
// process object, percentages read from 7-Zip's output, and one outcome
// (complete or failed with a text). A run that cannot even start counts as a
// failed run. Deletes itself after its outcome.
class ExtractionJob : public QObject
{
    Q_OBJECT
public:
    ExtractionJob(const QString &unpackerPath, const QString &packagePath, const QString &outputDir,
                  const QString &packagesInfo, QObject *parent = nullptr);

    void start();

    // The first percentage that follows a blank in a chunk of 7-Zip output, or -1.
    static int firstPercentage(const QString &chunk);

signals:
    void progress(int percent);
    void complete();
    void failed(const QString &text);

private:
    void extractAttempt();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void onOutput();

    int m_runCount = 0;
    const int m_maxRuns = 2;
    QString m_unpackerPath;
    QString m_packagePath;
    QString m_packagesInfo;
    QStringList m_arguments;
    QProcess *m_process;
    bool m_ended = false;
};

} // namespace Zarvek
