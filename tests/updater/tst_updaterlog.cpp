#include "UpdaterLog.h"

#include <QtTest>

#include <QTemporaryDir>

class TestUpdaterLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void linesHoldOnlyTheMessageText();
    void removingStartsANewLog();
    void defaultLogLiesBesideTheProgram();

private:
    QByteArray logContent() const;
    std::unique_ptr<QTemporaryDir> m_dir;
    QtMessageHandler m_previous = nullptr;
};

void TestUpdaterLog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    UpdaterLog::setFilePath(m_dir->filePath("zarvekUpdater.log"));
    m_previous = qInstallMessageHandler(logMessageHandler);
}

void TestUpdaterLog::cleanup()
{
    qInstallMessageHandler(m_previous);
    UpdaterLog::setFilePath(QString());
}

QByteArray TestUpdaterLog::logContent() const
{
    QFile file(UpdaterLog::filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestUpdaterLog::linesHoldOnlyTheMessageText()
{
    qDebug() << "m_fileSize : " << qint64(2048);
    qWarning() << "exePath : " << QStringLiteral("/opt/zarvek/ZarvekLauncher");
    qDebug() << "解压缩完成";

    const QByteArray expected = "m_fileSize :  2048\n"
                                "exePath :  \"/opt/zarvek/ZarvekLauncher\"\n"
                                + QString::fromUtf8("解压缩完成").toLocal8Bit() + "\n";
    QCOMPARE(logContent(), expected);
}

void TestUpdaterLog::removingStartsANewLog()
{
    qDebug() << "an earlier run";
    UpdaterLog::removeFile();
    QVERIFY(!QFile::exists(UpdaterLog::filePath()));
    UpdaterLog::removeFile(); // a missing log is no error
    qDebug() << "this run";
    QCOMPARE(logContent(), QByteArray("this run\n"));
}

void TestUpdaterLog::defaultLogLiesBesideTheProgram()
{
    UpdaterLog::setFilePath(QString());
    QCOMPARE(UpdaterLog::filePath(), QDir(QCoreApplication::applicationDirPath()).filePath("zarvekUpdater.log"));
}

QTEST_GUILESS_MAIN(TestUpdaterLog)
#include "tst_updaterlog.moc"
