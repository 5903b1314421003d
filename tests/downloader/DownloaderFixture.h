#pragma once

#include "DownloadTask.h"
#include "LauncherLogger.h"
#include "NetworkStatus.h"

#include <QFile>
#include <QQueue>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <atomic>

// A network status the test switches by hand.
class FakeNetworkStatus : public Zarvek::NetworkStatusSource
{
public:
    explicit FakeNetworkStatus(bool online = true) : m_online(online) {}
    bool isOnline() override { return m_online.load(); }
    void setOnline(bool online) { m_online.store(online); }

private:
    std::atomic<bool> m_online;
};

namespace DownloaderFixture {

// Keeps the local error log out of the developer's own folders.
inline void isolateLog()
{
    QStandardPaths::setTestModeEnabled(true);
}

inline QQueue<Zarvek::DownloadTask> queueOf(const QList<Zarvek::DownloadTask> &tasks)
{
    QQueue<Zarvek::DownloadTask> queue;
    for (const auto &task : tasks)
        queue.enqueue(task);
    return queue;
}

inline QStringList logLines()
{
    QFile file(Zarvek::LauncherLogger::instance()->path());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool allZero(const QByteArray &data)
{
    for (const char byte : data) {
        if (byte != 0)
            return false;
    }
    return true;
}

} // namespace DownloaderFixture
