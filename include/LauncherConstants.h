#pragma once

// Configuration keys and shared file and folder names, included by every source
// of the launcher. The request-signing salt is a secret: Utils.h declares it.

#include "platform/HandOver.h"

#include <QString>

namespace Zarvek {

inline const QString kBackgroundUrl = QStringLiteral("backgroundUrl");
inline const QString kConfigureFileName = QString::fromLatin1(Platform::HandOver::kConfigurationFileName);
inline const QString kCurrentGameVersion = QStringLiteral("currentGameVersion");
inline const QString kCurrentLauncherVersion = QStringLiteral("currentLauncherVersion");
inline const QString kGameId = QStringLiteral("g");
inline const QString kGameCdnUrl = QStringLiteral("gameCdnUrl");
inline const QString kGameExeMd5 = QStringLiteral("gameExeMd5");
inline const QString kGameInstallDir = QStringLiteral("gameInstallDir");
inline const QString kGameDirName = QStringLiteral("Quarlo");
// Where the packages are downloaded, beside the game folder.
inline const QString kDownloadDirName = QStringLiteral("temp");
inline const QString kGameStatus = QStringLiteral("gameStatus");
inline const QString kLauncherCdnUrl = QStringLiteral("launcherCdnUrl");
inline const QString kPackageVersion = QStringLiteral("packageVersion");
inline const QString kZkChannelId = QStringLiteral("zkChannelId");
inline const QString kZkChannelIdSecond = QStringLiteral("zkChannelIdSecond");
inline const QString kNewGameVersion = QStringLiteral("newGameVersion");
inline const QString kNewLauncherVersion = QStringLiteral("newLauncherVersion");
inline const QString kPf = QStringLiteral("pf");
inline const QString kChannelId = QStringLiteral("channel_id");
inline const QString kPrivacyPolicyUrl = QStringLiteral("privacyPolicyUrl");
inline const QString kUserAgreementUrl = QStringLiteral("userAgreementUrl");

// The identity of the settings mirror. The application's name also names its
// per-user data folder, where the local error log lies.
inline const QString kOrganizationName = QStringLiteral("Zarvek");
inline const QString kApplicationName = QStringLiteral("QuarloLauncher");

// Key without a constant of its own in the shipped header; kept beside the others.
inline const QString kUuid = QStringLiteral("uuid");

} // namespace Zarvek
