/*
 * Holds the launcher's configuration in a map in memory, backed by an encrypted JSON file and,
 * when syncing is on, mirrored into QSettings. Init loads the file, which EnsureLocalConfig first
 * rebuilds from the mirror if it is gone, and fills in defaults. Setters change the map at once
 * and queue a snapshot of it for a single worker thread, which encrypts and writes it. Until a
 * load succeeds, m_loaded holds back the queued saves and the mirror. The step reporter lives here
 * too and is given its identity from the loaded values.
 */
#include "LauncherConfigurator.h"

#include "BuildSecrets.h"
#include "BuildSettings.h"
#include "ConfigCipher.h"
#include "LauncherNotice.h"
#include "LauncherConstants.h"
#include "ReportTexts.h"
#include "Utils.h"

#include "platform/ContentAddress.h"
#include "platform/DecimalText.h"
#include "platform/FileOperations.h"
#include "platform/Notifier.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QUuid>

namespace Zarvek {

const QString kLauncherConfigUrl =
    QString::fromLatin1(BuildSettings::kConfigServiceUrl) + QStringLiteral("/LauncherConfig/getLauncherConfig");
const QString kLauncherConfigTestUrl =
    QString::fromLatin1(BuildSettings::kConfigTestServiceUrl) + QStringLiteral("/LauncherConfig/getLauncherConfig");
const QString kConfigAesIv = QString::fromLatin1(BuildSecrets::kConfigAesIv);
const QString kConfigAesKey = QString::fromLatin1(BuildSecrets::kConfigAesKey);

namespace {

// A configuration value as text: JSON numbers read back as their decimal text.
QString valueText(const QVariant &value)
{
    // Types not listed, such as lists, maps and null, read as empty text, which callers take as
    // "not set".
    switch (value.type()) {
    case QVariant::String: return value.toString();
    case QVariant::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // JSON numbers may arrive as doubles: 120.0 gives "120", while 0.1 gives
    // "0.10000000000000001", as 17 digits are enough to read the same double back.
    case QVariant::Double: {
        const double number = value.toDouble();
        if (number == static_cast<double>(static_cast<qint64>(number)) && qAbs(number) < 9.0e15)
            return QString::number(static_cast<qint64>(number));
        return QString::number(number, 'g', 17);
    }
    case QVariant::Int:
    case QVariant::LongLong:
    case QVariant::UInt:
    case QVariant::ULongLong: return value.toString();
    default: return QString();
    }
}

QString configCipher(const QString &plain, QString *error)
{
    return ConfigCipher::encrypt(plain, kConfigAesKey, kConfigAesIv, error);
}

// Saves run on a worker thread: the box is posted to the GUI thread.
void tellCipherFailure(const QString &error)
{
    Platform::Notifier::post(Platform::Notifier::Icon::Critical, LauncherNotice::cipherErrorTitle(), error);
}

} // namespace

LauncherConfigurator &LauncherConfigurator::GetInstance()
{
    // Built on the first call and destroyed at exit, where the destructor still finishes the
    // queued saves.
    static LauncherConfigurator instance;
    return instance;
}

LauncherConfigurator::LauncherConfigurator(const QString &applicationDir)
    : m_applicationDir(applicationDir)
    , m_settings(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName, kApplicationName)
{
    // One thread runs the saves in the order they were queued, so the newest snapshot is the last
    // to reach the disk. With more, an older one could overwrite it.
    m_savePool.setMaxThreadCount(1);
    // A negative timeout keeps the idle worker alive between saves.
    m_savePool.setExpiryTimeout(-1);
    m_encipher = &configCipher;
}

// writeSnapshot reads m_encipher on the worker thread, so it may only be replaced while no save is
// running.
void LauncherConfigurator::setEncipher(Encipher encipher)
{
    WaitForSaves(); // a running save keeps the cipher it started with
    m_encipher = std::move(encipher);
}

LauncherConfigurator::~LauncherConfigurator()
{
    // Queued saves hold this object's pointer and must end before its members go.
    WaitForSaves();
}

void LauncherConfigurator::WaitForSaves()
{
    m_savePool.waitForDone();
}

// Loads the store and sends the first two step reports. Either failure leaves m_loaded false, so
// later changes stay in memory and queued saves cannot overwrite a file that could not be read.
ErrorCode LauncherConfigurator::Init()
{
    // A save still running could replace the file while it is being read.
    WaitForSaves();
    EnsureLocalConfig();

    QFile file(m_configPath);
    // Asking for write access too makes a file that can be read but not written fail here, not at
    // the first save.
    if (!file.open(QIODevice::ReadWrite)) {
        m_loaded = false;
        m_stepLogger.logErrorStep(LaunchStep::ConfigLoaded, ErrorCode::ConfigReadFailed,
                                  QString::fromLatin1(ReportText::kConfigureParseFailed), QString(), QString());
        LauncherNotice::tell(LauncherNotice::configUnreadable());
        return ErrorCode::ConfigReadFailed;
    }
    const QString plain = AesDecrypt(QString::fromUtf8(file.readAll()));
    file.close();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        m_loaded = false;
        Platform::Notifier::current().show(Platform::Notifier::Icon::Critical, LauncherNotice::severeErrorTitle(),
                                           LauncherNotice::configInvalid());
        return ErrorCode::ConfigInvalid;
    }
    m_config = document.object().toVariantMap();
    // Must come before the defaults below: SetValue neither saves nor mirrors while this is false.
    m_loaded = true;

    if (GetValue(kGameInstallDir).isEmpty())
        SetValue(kGameInstallDir, GetApplicationDir());
    // A missing package version reads as 0, and "0" is not empty, so a version is stored in either
    // case.
    if (GetValue(kCurrentLauncherVersion).isEmpty())
        SetValue(kCurrentLauncherVersion, QString::number(unsignedValue(kPackageVersion)));
    if (GetValue(kUuid).isEmpty())
        SetValue(kUuid, QUuid::createUuid().toString(QUuid::WithoutBraces));

    const QString uuid = GetValue(kUuid);
    // The start is reported under the uuid alone, with -1 for the ids not yet read. It has to
    // follow the defaults, which create the uuid on a first run.
    m_stepLogger.reidentify(uuid, -1, -1, 0, 0);
    m_stepLogger.logStep(LaunchStep::LauncherStarted, QString());

    const quint64 launcherVersion = unsignedValue(kCurrentLauncherVersion);
    const int pf = static_cast<int>(unsignedValue(kPf));
    const int channelId = static_cast<int>(unsignedValue(kChannelId));

    // Copies the whole map, so that values found only in the file are also there when the mirror
    // has to rebuild it. Keys gone from the file stay in the mirror.
    if (m_syncSettings) {
        for (auto it = m_config.constBegin(); it != m_config.constEnd(); ++it)
            m_settings.setValue(it.key(), it.value());
    }

    // The game version starts at 0 here; SetCurrentGameVersion passes the reporter a real one.
    m_stepLogger.reidentify(uuid, pf, channelId, launcherVersion, 0);
    m_stepLogger.logStep(LaunchStep::ConfigLoaded, QString());
    return ErrorCode::Success;
}

// True means that the file existed or a rebuild was tried. The outcome of the write is not
// returned: Init learns it on opening the file.
bool LauncherConfigurator::EnsureLocalConfig()
{
    // Set even when the rebuild fails, because UpdateConfigureJson takes an empty path to mean
    // that Init has not run.
    m_configPath = GetApplicationDir() + QLatin1Char('/') + kConfigureFileName;
    if (QFile::exists(m_configPath))
        return true;

    const QStringList keys = m_settings.childKeys();
    if (keys.isEmpty()) {
        m_stepLogger.logErrorStep(LaunchStep::ConfigLoaded, ErrorCode::ConfigReadFailed,
                                  QString::fromLatin1(ReportText::kLocalConfigureMissing) + m_configPath,
                                  QString(), QString());
        return false;
    }
    for (const QString &key : keys) {
        // This entry belongs to the settings alone, through SetLastDateTime, and stays out of the
        // file.
        if (key == QLatin1String("lastDateTime"))
            continue;
        m_config.insert(key, m_settings.value(key));
    }
    // The rebuilt file is the only copy of the configuration: write it even
    // though the store has not been loaded yet.
    WaitForSaves();
    writeSnapshot(m_config, m_configPath);
    return true;
}

QString LauncherConfigurator::GetValue(const QString &key)
{
    const auto it = m_config.constFind(key);
    if (it == m_config.constEnd())
        return QString();
    return valueText(it.value());
}

// Success means stored in memory and handed to SaveAsync, not written to disk. An empty value is
// refused, so a key cannot be cleared this way.
ErrorCode LauncherConfigurator::SetValue(const QString &key, const QString &value)
{
    if (value.isEmpty())
        return ErrorCode::EmptyValue;
    m_config.insert(key, value);
    WriteSetting(key, value);
    SaveAsync(false);
    return ErrorCode::Success;
}

// All values are checked before the first is stored, so one empty value leaves the store
// unchanged. The batch shares a single save.
ErrorCode LauncherConfigurator::SetValues(const Values &values)
{
    for (const auto &value : values) {
        if (value.second.isEmpty())
            return ErrorCode::EmptyValue;
    }
    for (const auto &value : values) {
        m_config.insert(value.first, value.second);
        WriteSetting(value.first, value.second);
    }
    SaveAsync(false);
    return ErrorCode::Success;
}

void LauncherConfigurator::WriteSetting(const QString &key, const QVariant &value)
{
    // The mirror rebuilds a lost file: a value from a store that never loaded
    // would rebuild it without the platform and channel ids.
    if (m_syncSettings && m_loaded)
        m_settings.setValue(key, value);
}

void LauncherConfigurator::SaveAsync(const bool &wait)
{
    if (!m_loaded) {
        qDebug() << "configuration not loaded, save skipped";
        return;
    }
    // The copy is taken on the calling thread, so the worker never touches m_config, which has no
    // lock. Qt shares the data until one side changes, which keeps the copy cheap.
    const QVariantMap snapshot = m_config;
    const QString path = m_configPath;
    m_savePool.start([this, snapshot, path] { writeSnapshot(snapshot, path); });
    if (wait)
        WaitForSaves();
}

// Writes on the calling thread, without the queue and without asking whether the store was loaded.
bool LauncherConfigurator::SaveTo(const QString &path)
{
    return writeSnapshot(m_config, path);
}

// The changes go into a copy: the target file gets them, while the store and its mirror do not.
bool LauncherConfigurator::SaveTo(const QString &path, const Values &changes)
{
    QVariantMap copy = m_config;
    for (const auto &change : changes)
        copy.insert(change.first, change.second);
    return writeSnapshot(copy, path);
}

// Runs on the worker as well as on callers' threads, so the data comes in as arguments. False
// means an empty path, no cipher text or a failed write.
bool LauncherConfigurator::writeSnapshot(const QVariantMap &snapshot, const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray json = QJsonDocument(QJsonObject::fromVariantMap(snapshot)).toJson(QJsonDocument::Indented);
    QString error;
    const QString cipherText = m_encipher(QString::fromUtf8(json), &error);
    if (cipherText.isEmpty()) {
        tellCipherFailure(error);
        return false;
    }
    // Written beside the old file and renamed over it, so a crash or a full
    // disk never leaves a file that no longer loads.
    return Platform::saveWhole(path, cipherText.toUtf8());
}

// Gives no error of its own: Init judges the result by whether it parses as a JSON object.
QString LauncherConfigurator::AesDecrypt(const QString &hex)
{
    return ConfigCipher::decrypt(hex, kConfigAesKey, kConfigAesIv);
}

QString LauncherConfigurator::GetConfigurePath()
{
    return m_configPath;
}

// A directory given at construction wins over that of the running executable.
QString LauncherConfigurator::GetApplicationDir()
{
    if (!m_applicationDir.isEmpty())
        return QDir::cleanPath(m_applicationDir);
    return Utils::GetDirectoryPath(QCoreApplication::applicationFilePath());
}

// Worked out on the first call and kept from then on.
QString LauncherConfigurator::GetLauncherDir()
{
    if (m_launcherDir.isEmpty())
        m_launcherDir = QDir(GetApplicationDir()).absolutePath();
    return m_launcherDir;
}

QString LauncherConfigurator::GetCurrentLauncherVersion()
{
    return GetValue(kCurrentLauncherVersion);
}

// The reporter keeps its own copy of the version, so both are updated together.
void LauncherConfigurator::SetCurrentLauncherVersion(const quint64 &version)
{
    SetValue(kCurrentLauncherVersion, QString::number(version));
    m_stepLogger.setLauncherVersion(version);
}

bool LauncherConfigurator::UpdateConfigureJson(const QStringList &args)
{
    if (m_configPath.isEmpty())
        Init();
    // value(1) gives an empty string when the list is too short, where indexing would be out of
    // range.
    const QString version = args.value(1);
    quint64 number = 0;
    // The version is compared as a number at every start: anything else would
    // read as 0 and offer the launcher update for ever.
    if (!m_loaded || !Platform::readUnsignedDecimal(version, &number)) {
        qDebug() << "launcher version not stored:" << version;
        return true;
    }
    SetCurrentLauncherVersion(number);
    qDebug() << QObject::tr("更改版本成功,版本号：") + version;
    return true;
}

void LauncherConfigurator::RemoveLeftovers()
{
#ifndef Q_OS_WIN
    // Windows keeps the mirror in the registry, which leaves no files.
    removeLeftoverLock(m_settings.fileName() + QStringLiteral(".lock"));
    removeLeftoverSaves(m_settings.fileName());
#endif
    // The path is built afresh, not taken from m_configPath, so this also works before Init.
    removeLeftoverSaves(GetApplicationDir() + QLatin1Char('/') + kConfigureFileName);
}

void LauncherConfigurator::removeLeftoverLock(const QString &path)
{
    if (!QFileInfo::exists(path))
        return;
    QLockFile lock(path);
    // With 0 no lock is stale by age alone, so a live owner that has held it for long is not
    // robbed; Qt still detects an owner process that has died.
    lock.setStaleLockTime(0);
    qint64 pid = 0;
    QString host;
    QString application;
    // A lock killed between its creation and its owner's line names nobody:
    // Qt would wait out its stale time before taking it over.
    if (!lock.getLockInfo(&pid, &host, &application)) {
        qDebug() << "removing an ownerless lock:" << path;
        QFile::remove(path);
        return;
    }
    // A dead owner's lock is taken over, then let go; a live owner keeps it.
    if (lock.tryLock(0))
        lock.unlock();
}

void LauncherConfigurator::removeLeftoverSaves(const QString &path)
{
    for (const QString &leftover : Platform::saveLeftovers(path)) {
        qDebug() << "removing a leftover save:" << leftover;
        QFile::remove(leftover);
    }
}

void LauncherConfigurator::logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &msg,
                                        const QString &detail, const QString &url)
{
    m_stepLogger.logErrorStep(step, code, msg, detail, url);
}

void LauncherConfigurator::logStep(const LaunchStep &step, const QString &text)
{
    m_stepLogger.logStep(step, text);
}

LaunchStepLogger &LauncherConfigurator::stepLogger()
{
    return m_stepLogger;
}

// Missing, negative or non-numeric text gives 0: "12" reads as 12, but "-5" and "1.5" both read as
// 0.
quint64 LauncherConfigurator::unsignedValue(const QString &key)
{
    bool ok = false;
    const quint64 value = GetValue(key).toULongLong(&ok);
    return ok ? value : 0;
}

// ---- Kept for the class's named interface: no caller in this system

bool LauncherConfigurator::Save()
{
    if (!m_loaded)
        return false;
    return writeSnapshot(m_config, m_configPath);
}

// Uses the built-in cipher directly, whatever setEncipher has put in place for saves.
QString LauncherConfigurator::AesEncrypt(const QString &plain)
{
    QString error;
    const QString cipherText = configCipher(plain, &error);
    if (cipherText.isEmpty())
        tellCipherFailure(error);
    return cipherText;
}

QString LauncherConfigurator::GetCurrentGameVersion()
{
    return GetValue(kCurrentGameVersion);
}

QString LauncherConfigurator::GetLauncherVersionUrl()
{
    return Platform::launcherVersionDocumentAddress(GetValue(kLauncherCdnUrl)).toString();
}

// Goes through the setter so that the reporter learns the new version too.
void LauncherConfigurator::ApplyNewGameVersion()
{
    SetCurrentGameVersion(unsignedValue(kNewGameVersion));
}

void LauncherConfigurator::SetCurrentGameVersion(const quint64 &version)
{
    SetValue(kCurrentGameVersion, QString::number(version));
    m_stepLogger.setGameVersion(version);
}

// An entry never written gives an invalid QDateTime.
QDateTime LauncherConfigurator::GetLastDateTime()
{
    return m_settings.value(QStringLiteral("lastDateTime")).toDateTime();
}

// Written straight to the settings, whether or not syncing is on or the store is loaded.
void LauncherConfigurator::SetLastDateTime(const QDateTime &time)
{
    m_settings.setValue(QStringLiteral("lastDateTime"), time);
}

} // namespace Zarvek
