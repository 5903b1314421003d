#pragma once

#include "LaunchStepLogger.h"
#include "LauncherConstants.h"
#include "ResultCodes.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <QVariantMap>

#include <functional>

namespace Zarvek {

// The launcher-configuration service and the configuration cipher's key and
// vector (from the build settings); the settings mirror's identity is with the
// shared constants.
extern const QString kLauncherConfigUrl;
extern const QString kLauncherConfigTestUrl;
extern const QString kConfigAesIv;
extern const QString kConfigAesKey;

// The launcher's one configuration store: keyed text values loaded from the
// enciphered "configure.dll" beside the program, mirrored into the per-user
// settings, and written back after every change by a background save. Saves run
// one at a time in the order asked for, each writing the map as it was when asked.
class LauncherConfigurator
{
public:
    static LauncherConfigurator &GetInstance();

    // A store of its own, for a program folder other than the running program's
    // (the process-wide instance uses the program's folder).
    explicit LauncherConfigurator(const QString &applicationDir = QString());
    ~LauncherConfigurator();

    LauncherConfigurator(const LauncherConfigurator &) = delete;
    LauncherConfigurator &operator=(const LauncherConfigurator &) = delete;

    ErrorCode Init();
    bool EnsureLocalConfig();

    QString GetValue(const QString &key);
    ErrorCode SetValue(const QString &key, const QString &value);
    // Several values that only hold together (a status and the version it
    // speaks of) in one save: a file never holds some of them without the
    // others. Refused with EmptyValue, changing nothing, when any is empty.
    using Values = QList<QPair<QString, QString>>;
    ErrorCode SetValues(const Values &values);
    void WriteSetting(const QString &key, const QVariant &value);
    void SaveAsync(const bool &wait);
    bool SaveTo(const QString &path);
    // The same with some values of the copy other than the store's.
    bool SaveTo(const QString &path, const Values &changes);

    static QString AesDecrypt(const QString &hex);
    // How a save enciphers the file: the cipher text, or an empty text with the
    // reason in *error. The default is the configuration cipher.
    using Encipher = std::function<QString(const QString &plain, QString *error)>;
    void setEncipher(Encipher encipher);

    QString GetConfigurePath();
    QString GetApplicationDir();
    QString GetLauncherDir();
    QString GetCurrentLauncherVersion();
    void SetCurrentLauncherVersion(const quint64 &version);
    bool UpdateConfigureJson(const QStringList &args);

    void logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &msg, const QString &detail,
                      const QString &url);
    void logStep(const LaunchStep &step, const QString &text);

    // The live step reporter, so its endpoints can be pointed elsewhere.
    LaunchStepLogger &stepLogger();
    // Blocks until every queued save has finished.
    void WaitForSaves();
    // The value as an unsigned decimal number; 0 when absent or not a number.
    quint64 unsignedValue(const QString &key);
    // Removes what a killed launcher left of the store's files: an ownerless or
    // dead owner's lock of the settings mirror, and temporary files of
    // unfinished saves of the mirror and of "configure.dll". Call only while
    // holding the single-instance guard, so no other launcher owns them.
    void RemoveLeftovers();

    // ---- Kept for the class's named interface: no caller in this system.
    // Saves go through SaveAsync and SaveTo, which encipher through
    // setEncipher's function; the installer stores the game version it
    // unpacked itself; "lastDateTime" lives in the settings mirror only.
    bool Save();
    static QString AesEncrypt(const QString &plain);
    QString GetCurrentGameVersion();
    QString GetLauncherVersionUrl();
    void ApplyNewGameVersion();
    void SetCurrentGameVersion(const quint64 &version);
    QDateTime GetLastDateTime();
    void SetLastDateTime(const QDateTime &time);

private:
    static void removeLeftoverLock(const QString &path);
    static void removeLeftoverSaves(const QString &path);
    bool writeSnapshot(const QVariantMap &snapshot, const QString &path);

    QString m_applicationDir;
    QString m_launcherDir;
    QSettings m_settings;
    QVariantMap m_config;
    LaunchStepLogger m_stepLogger;
    QString m_configPath;
    bool m_syncSettings = true;
    // Saves are allowed only after a successful load: a store whose last load
    // failed holds an incomplete map, and saving it would replace the file (and
    // the platform and channel ids in it).
    bool m_loaded = false;
    QThreadPool m_savePool;
    Encipher m_encipher;
};

} // namespace Zarvek
