// The stand-in publisher's content, as the run command leaves it between runs:
// versions are published when asked and kept otherwise, and the page behind the
// launcher's window finds every picture it names.
#include "StandInPublisher.h"
#include "TestFiles.h"
#include "TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

using TestFiles::readFile;

} // namespace

class TestPublisher : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_root;

    QString www(const QString &path) const { return m_root->filePath(QStringLiteral("www/") + path); }

    // One publishing run of the publisher, as the run command makes it; what it said.
    QString publish(const QStringList &versions)
    {
        QProcess run;
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("bash"),
                  QStringList{QDir(TestPaths::sourceDir()).filePath(QStringLiteral("tools/publisher/run.sh")),
                              QStringLiteral("--publish-only"), QStringLiteral("--root"), m_root->path(),
                              QStringLiteral("--bin-dir"), TestPaths::binDir()}
                      + versions);
        const bool finished = run.waitForFinished(120000);
        const QString said = QString::fromUtf8(run.readAll());
        if (!finished || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
            qWarning("publishing failed: %s", qPrintable(said));
        return finished && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 ? said : QString();
    }

    QList<int> gameVersions() const
    {
        QList<int> versions;
        const QJsonArray packages =
            QJsonDocument::fromJson(readFile(www(QStringLiteral("game/Package.json")))).object().value(QStringLiteral("full_package_list")).toArray();
        for (const QJsonValue &package : packages)
            versions << package.toObject().value(QStringLiteral("game_version")).toInt();
        return versions;
    }

    int launcherVersion() const
    {
        return QJsonDocument::fromJson(readFile(www(QStringLiteral("launcher/version/version.json"))))
            .object()
            .value(QStringLiteral("packageVersion"))
            .toInt();
    }

    QByteArray digest(const QString &path) const
    {
        return QCryptographicHash::hash(readFile(path), QCryptographicHash::Md5).toHex();
    }

private slots:
    void init() { m_root = std::make_unique<QTemporaryDir>(); }

    void versionsStayUntilAnotherIsGiven()
    {
        QVERIFY(!publish({}).isEmpty());
        QCOMPARE(gameVersions(), QList<int>{1});
        QCOMPARE(launcherVersion(), 1);

        QVERIFY(!publish({QStringLiteral("--launcher-version"), QStringLiteral("2")}).isEmpty());
        QCOMPARE(launcherVersion(), 2);
        const QByteArray launcherPackage = digest(www(QStringLiteral("launcher/ZarvekLauncher_2.zip")));
        const QByteArray gamePackage = digest(www(QStringLiteral("game/packages/v1/game.7z")));

        // A run without versions, as a restart of the run command, takes nothing back
        // and packs nothing again.
        QVERIFY(!publish({}).isEmpty());
        QCOMPARE(launcherVersion(), 2);
        QCOMPARE(gameVersions(), QList<int>{1});
        QCOMPARE(digest(www(QStringLiteral("launcher/ZarvekLauncher_2.zip"))), launcherPackage);
        QCOMPARE(digest(www(QStringLiteral("game/packages/v1/game.7z"))), gamePackage);

        QVERIFY(!publish({QStringLiteral("--game-version"), QStringLiteral("2")}).isEmpty());
        QCOMPARE(gameVersions(), (QList<int>{1, 2}));
        QCOMPARE(launcherVersion(), 2);
        QVERIFY(!publish({}).isEmpty());
        QCOMPARE(gameVersions(), (QList<int>{1, 2}));
    }

    // A game of many volumes: the manifest lists every volume in order, the
    // first as the one 7-Zip unpacks from, each with its own digest and size.
    void volumesAreListedWithTheirDigestsAndSizes()
    {
        const QString said = publish({QStringLiteral("--game-version"), QStringLiteral("1"), QStringLiteral("--volume-size"),
                                      QStringLiteral("64k"), QStringLiteral("--filler-bytes"), QStringLiteral("300000")});
        QVERIFY(!said.isEmpty());
        const QJsonArray packages = StandInPublisher::firstPackageVolumes(readFile(www(QStringLiteral("game/Package.json"))));
        const QStringList volumes =
            QDir(www(QStringLiteral("game/packages/v1"))).entryList({QStringLiteral("game.7z.*")}, QDir::Files, QDir::Name);
        QVERIFY2(volumes.size() >= 5, qPrintable(volumes.join(QLatin1Char(' '))));
        QCOMPARE(packages.size(), volumes.size());
        for (int i = 0; i < volumes.size(); ++i) {
            const QJsonObject package = packages.at(i).toObject();
            const QString path = www(QStringLiteral("game/packages/v1/") + volumes.at(i));
            QCOMPARE(package.value(QStringLiteral("sub_package_path")).toString(), QStringLiteral("packages/v1/") + volumes.at(i));
            QCOMPARE(package.value(QStringLiteral("unpack_type")).toString(), QLatin1String(i == 0 ? "7z" : "None"));
            QCOMPARE(package.value(QStringLiteral("md5")).toString().toLatin1(), digest(path));
            QCOMPARE(qint64(package.value(QStringLiteral("file_size")).toDouble()), QFileInfo(path).size());
        }
        // Packing takes a while: the publisher says what it packs and what it made.
        QVERIFY2(said.contains(QStringLiteral("packing the game with 300000 bytes of filler as 7-Zip volumes of 64k")),
                 qPrintable(said));
        QVERIFY2(said.contains(QStringLiteral("%1 package(s)").arg(volumes.size())), qPrintable(said));
    }

    void rateTooHighForThePackagesIsNoted_data()
    {
        QTest::addColumn<QString>("volumeSize");
        QTest::addColumn<QString>("limitRate");
        QTest::addColumn<bool>("noted");
        // The game: 300,000 bytes of filler, one package of about 370 kB or volumes.
        QTest::newRow("volumes of under two seconds' worth") << "64k" << "40k" << true;
        QTest::newRow("volumes of several seconds' worth") << "64k" << "10k" << false;
        QTest::newRow("one package of under two seconds' worth") << "" << "300k" << true;
        QTest::newRow("one package of several seconds' worth") << "" << "50k" << false;
        QTest::newRow("no limit") << "64k" << "" << false;
    }

    // nginx sends every request its first second's worth at once: a rate the
    // packages hardly feel is said when the content is published.
    void rateTooHighForThePackagesIsNoted()
    {
        QFETCH(QString, volumeSize);
        QFETCH(QString, limitRate);
        QFETCH(bool, noted);
        QStringList options{QStringLiteral("--game-version"), QStringLiteral("1"), QStringLiteral("--filler-bytes"),
                            QStringLiteral("300000")};
        if (!volumeSize.isEmpty())
            options << QStringLiteral("--volume-size") << volumeSize;
        if (!limitRate.isEmpty())
            options << QStringLiteral("--limit-rate") << limitRate;
        const QString said = publish(options);
        QVERIFY(!said.isEmpty());
        QVERIFY2(said.contains(QStringLiteral("note: at --limit-rate %1 the game's packages").arg(limitRate)) == noted,
                 qPrintable(said));
    }

    void thePageFindsItsPictures()
    {
        QVERIFY(!publish({}).isEmpty());
        const QString page = QString::fromUtf8(readFile(www(QStringLiteral("config/pages/background.html"))));
        QVERIFY(page.contains(QStringLiteral("新闻公告")));
        // Every picture the page names is served beside it.
        static const QRegularExpression reference(QStringLiteral("(?:src=\"|url\\(\")([^\"]+)\""));
        QStringList pictures;
        QRegularExpressionMatchIterator it = reference.globalMatch(page);
        while (it.hasNext())
            pictures << it.next().captured(1);
        QCOMPARE(pictures.size(), 3);
        for (const QString &picture : pictures)
            QVERIFY2(QFileInfo(www(QStringLiteral("config/pages/") + picture)).size() > 0, qPrintable(picture));
        // The launcher's own pictures, not stand-ins.
        QCOMPARE(digest(www(QStringLiteral("config/pages/art/bg.png"))),
                 digest(QDir(TestPaths::sourceDir()).filePath(QStringLiteral("Resource/bg/bg.png"))));

        // The reply names the page and, when asked, another game content address.
        QVERIFY(!publish({QStringLiteral("--game-cdn-url"), QStringLiteral("http://127.0.0.1:9/game/")}).isEmpty());
        const QJsonObject data = QJsonDocument::fromJson(readFile(www(QStringLiteral("config/LauncherConfig/getLauncherConfig"))))
                                     .object()
                                     .value(QStringLiteral("data"))
                                     .toObject();
        QVERIFY(data.value(QStringLiteral("channel")).toObject().value(QStringLiteral("background_url")).toString().endsWith(
            QStringLiteral("/pages/background.html")));
        QCOMPARE(data.value(QStringLiteral("game")).toObject().value(QStringLiteral("game_cdn_url")).toString(),
                 QStringLiteral("http://127.0.0.1:9/game/"));
    }

    // A second publisher on ports the first one holds must not take the first
    // one's answers for its own: it ends with an error and never says ready.
    void aPublisherOnTakenPortsEndsWithoutSayingReady()
    {
        StandInPublisher first;
        QVERIFY2(first.start(), qPrintable(first.errorText()));
        const auto port = [](const QString &url) { return QString::number(QUrl(url).port()); };

        QProcess second;
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QStringLiteral("bash"),
                     QStringList{QDir(TestPaths::sourceDir()).filePath(QStringLiteral("tools/publisher/run.sh")),
                                 QStringLiteral("--root"), m_root->path(), QStringLiteral("--bin-dir"), TestPaths::binDir(),
                                 QStringLiteral("--config-port"), port(first.configServiceUrl()),
                                 QStringLiteral("--test-port"), port(first.reportTestUrl()),
                                 QStringLiteral("--game-port"), port(first.gameCdnUrl()),
                                 QStringLiteral("--launcher-port"), port(first.launcherCdnUrl())});
        QVERIFY(second.waitForFinished(120000));
        const QString output = QString::fromUtf8(second.readAll());
        QVERIFY2(!output.contains(QStringLiteral("publisher ready")), qPrintable(output));
        QVERIFY2(second.exitCode() != 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("another server holds port(s) ") + port(first.configServiceUrl())),
                 qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestPublisher)
#include "tst_publisher.moc"
