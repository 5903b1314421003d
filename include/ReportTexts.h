/*
 * Holds the wording of failure reports as constant character arrays, with no code that builds or
 * sends them. Some texts are complete, some are lead-ins that a value follows, and two carry
 * numbered markers in the style of QString::arg. Being inline, each constant is one object shared
 * by all sources that include the header.
 */
#pragma once

// The texts of the step-log service's error reports and of the local error log.
// The service's records are matched on them, so they stand exactly as sent,
// odd spacing and spelling included.

namespace Zarvek::ReportText {

// Error reports: messages and fixed details.
inline constexpr char kConfigureParseFailed[] = "configure parse failed";
inline constexpr char kLocalConfigureMissing[] = "local configure does not exist, path : ";
inline constexpr char kCannotGetPackageJson[] = "can not get package json data";
// No space follows the colon here or in the next text, so a value appended directly touches it.
inline constexpr char kPackageJsonDetailUrl[] = "url :";
inline constexpr char kPackageJsonDetailData[] = "packageJsonData :";
inline constexpr char kPhpDataEmpty[] = "data From php server is empty.";
inline constexpr char kPhpJsonNullOrEmpty[] = "Php server json data was null or empty";
inline constexpr char kGetPhpDataError[] = "Get data from php server error";
inline constexpr char kLauncherVersionLower[] = "new launcher version is lower than current launcher version";
// Joined with the next text around versions 12 and 15, this reads "new version: 12 ,current
// version: 15".
inline constexpr char kLauncherVersionLowerDetailNew[] = "new version: ";
inline constexpr char kLauncherVersionLowerDetailCurrent[] = " ,current version: ";
inline constexpr char kCopyUpdaterFailed[] = "Failed to copy Updater";
inline constexpr char kStartUpdaterFailed[] = "Failed to start Updater";
inline constexpr char kCdnVersionJsonEmpty[] = "Cdn version json was null or empty";
inline constexpr char kLauncherVersionNetworkError[] = "update launcher version network error";
inline constexpr char kGameVersionLower[] = "new version is lower than old version";
inline constexpr char kGameVersionLowerDetailNew[] = "new version  ";
inline constexpr char kGameVersionLowerDetailOld[] = " , old version: ";
inline constexpr char kCheckAndUpdateGameFailed[] = "Check and update game failed";
inline constexpr char kReopenCheckAndUpdateGameFailed[] = "Reopen Launcher, Check and update game failed";
inline constexpr char kGameVersionBelowZero[] = "new version is lower than 0, new version is:";
// Fill the marker last: an address may contain "%20", which a further arg call would take for
// marker 20.
inline constexpr char kGameVersionNetworkError[] = "Url %1  update game version network error ";
inline constexpr char kParsePackageJsonError[] = "Parse package json error";
inline constexpr char kFullPackageListEmpty[] = "full package list is empty.";
inline constexpr char kStoreFull[] = "Store Full";
// arg replaces the lowest marker first, so 700 then 300 gives "unpackSize : 700 , wholePackSize :
// 300"; swapped calls would swap the sizes unnoticed.
inline constexpr char kStoreFullDetail[] = "unpackSize : %1 , wholePackSize : %2";
inline constexpr char kDownloadGameError[] = "Download game error";
inline constexpr char kUnpackExeNotFound[] = "unpack exe not found";
inline constexpr char kConfigureCopyFailed[] = "Configure file copy failed, path :";
inline constexpr char kGameExeNotFound[] = "game exe not found";

// Local error log titles.
inline constexpr char kFailedToCreateDir[] = "Failed to create dir : ";
// "faild" is part of the logged text, so a search of the log must use this spelling.
inline constexpr char kInitConfiguratorFailed[] = "Init Launcher Configurator faild";
inline constexpr char kUrlError[] = "Url Error";
inline constexpr char kUrlNotValid[] = "url is not valid";

} // namespace Zarvek::ReportText
