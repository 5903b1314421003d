/*
 * Checks what the updater's message handler writes to its log: the bare text of a message, one
 * line each, in the encoding of the locale. Each test points UpdaterLog at a file in a fresh
 * temporary folder, sends messages through Qt's ordinary debug stream and reads the raw bytes
 * back. The handler and the log path are global to the process, so each test puts both back.
 */
#include "UpdaterLog.h"

#include "LogEscapeRows.h"

#include <QtTest>

#include <QTemporaryDir>
#include <QTextCodec>

class TestUpdaterLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void linesHoldOnlyTheMessageText();
    void linesAreInTheLocaleEncoding();
    void everyMessageStaysOnItsLine_data();
    void everyMessageStaysOnItsLine();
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
    // The path is set before the handler is installed, so no message can go to the default log.
    UpdaterLog::setFilePath(m_dir->filePath("zarvekUpdater.log"));
    m_previous = qInstallMessageHandler(logMessageHandler);
}

void TestUpdaterLog::cleanup()
{
    // The handler goes first; a message sent after the path is reset would otherwise land beside
    // the test program.
    qInstallMessageHandler(m_previous);
    UpdaterLog::setFilePath(QString());
}

// Gives an empty array when there is no log, which then fails the comparison.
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

    // Two spaces follow each colon: one ends the literal, the other is put between items by the
    // stream. A QString is quoted, a number is not.
    const QByteArray expected = "m_fileSize :  2048\n"
                                "exePath :  \"/opt/zarvek/ZarvekLauncher\"\n"
                                + QString::fromUtf8("解压缩完成").toLocal8Bit() + "\n";
    QCOMPARE(logContent(), expected);
}

void TestUpdaterLog::linesAreInTheLocaleEncoding()
{
    // As on a Chinese Windows, whose ANSI code page is not UTF-8.
    QTextCodec *previous = QTextCodec::codecForLocale();
    QTextCodec *gb18030 = QTextCodec::codecForName("GB18030");
    QVERIFY(gb18030);
    QTextCodec::setCodecForLocale(gb18030);
    qDebug() << "解压的7z.exe不存在：" << QStringLiteral("C:/游戏/7z.exe");
    // Restored before the comparisons, because a failed one leaves the function at once.
    QTextCodec::setCodecForLocale(previous);

    const QString line = QString::fromUtf8("解压的7z.exe不存在： \"C:/游戏/7z.exe\"\n");
    QCOMPARE(logContent(), gb18030->fromUnicode(line));
    // Guards the test itself: the line must be one whose bytes differ between the two encodings.
    QVERIFY(logContent() != line.toUtf8());
}

void TestUpdaterLog::everyMessageStaysOnItsLine_data()
{
    LogEscapeRows::add();
}

// Qt quotes and escapes a string item itself, but a message can also come
// bare (noquote, a format string, Qt's own warnings): the log keeps each to one line.
void TestUpdaterLog::everyMessageStaysOnItsLine()
{
    QFETCH(QString, text);
    QFETCH(QString, written);
    // Without noquote the stream would escape the text itself, and the handler's own escaping
    // would go untested.
    qDebug().noquote() << text;
    QCOMPARE(logContent(), written.toLocal8Bit() + "\n");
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
    // An empty path selects the default again, which cleanup() relies on.
    UpdaterLog::setFilePath(QString());
    QCOMPARE(UpdaterLog::filePath(), QDir(QCoreApplication::applicationDirPath()).filePath("zarvekUpdater.log"));
}

QTEST_GUILESS_MAIN(TestUpdaterLog)
#include "tst_updaterlog.moc"
