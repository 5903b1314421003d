#pragma once

#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The stand-in publisher (tools/publisher/run.sh) for end-to-end tests: nginx on
// free ports of 127.0.0.1 serving generated game and launcher content, the
// launcher-configuration reply and the report endpoints, in a folder of its own.
// Stopped with the object.
class StandInPublisher
{
public:
    struct Options
    {
        int gameVersion = 1;
        int launcherVersion = 1;
        QString volumeSize;  // 7-Zip volumes of this size ("" for one archive)
        qint64 fillerBytes = 0;
        QString limitRate;   // nginx limit_rate of the game content ("" for none)
        // The configuration service's and the test host's ports: free ones when 0.
        // Only a test in a network of its own may take the build settings' ones.
        quint16 configPort = 0;
        quint16 testPort = 0;
        QString gameCdnUrl;  // game content address the configuration reply names ("" for nginx's)
    };

    StandInPublisher();
    ~StandInPublisher();

    StandInPublisher(const StandInPublisher &) = delete;
    StandInPublisher &operator=(const StandInPublisher &) = delete;

    // Publishes and serves; false (with errorText) when nginx did not come up.
    bool start(const Options &options);
    bool start() { return start(Options{}); }
    // Publishes again into the running server's content (a new game version).
    bool publish(const Options &options);
    void stop();

    QString errorText() const { return m_errorText; }
    QString root() const { return m_root.path(); }
    QString configServiceUrl() const;   // "http://127.0.0.1:<port>"
    QString reportTestUrl() const;      // the test service host, error reports
    QString gameCdnUrl() const;         // with a trailing "/"
    QString launcherCdnUrl() const;     // with a trailing "/"
    // A published file below the game content, e.g. "Package.json".
    QString gameFile(const QString &relativePath) const;

    // nginx's access log: one line per request, "<port> <status> \"<method> <uri>\"".
    QStringList accessLog() const;
    // The request URIs (with their queries) logged for paths starting with prefix.
    QStringList requests(const QString &pathPrefix) const;

    // The volumes ("sub_package_list") of the first package a package list names.
    static QJsonArray firstPackageVolumes(const QByteArray &packageList);

private:
    QStringList arguments(const Options &options, bool publishOnly) const;

    QTemporaryDir m_root;
    QProcess m_server;
    quint16 m_configPort = 0;
    quint16 m_testPort = 0;
    quint16 m_gamePort = 0;
    quint16 m_launcherPort = 0;
    QString m_errorText;
};
