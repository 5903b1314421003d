#pragma once

// Result codes of the launcher's operations and the launch steps sent with every
// step and error report. The numbers are part of what the step-log service records.

namespace Zarvek {

enum class ErrorCode : int {
    Success = 0,
    EmptyValue = 2,
    Failed = 10,
    ExtractFailed = 12,
    LauncherVersionLower = 13,
    UpdateCheckFailed = 14,
    GameVersionInvalid = 15,
    CreateDirFailed = 20,
    OpenFailed = 21,
    ConfigReadFailed = 22,
    CopyFailed = 25,
    ConfigInvalid = 26,
    EmptyData = 27,
    UnpackerNotFound = 28,
    GameExeNotFound = 29,
    StoreFull = 40,
    NetworkError = 50,
    InvalidUrl = 51,
    LoadTaskFailed = 52,
    ServerDataFailed = 53,
};

enum class LaunchStep : int {
    LauncherStarted = 1,
    ConfigLoaded = 10,
    LauncherInitialized = 20,
    FetchServerData = 30,
    ParseServerConfig = 40,
    ServerConfigLoaded = 50,
    CheckLauncherVersion = 71,
    CopyUpdater = 81,
    RequestLauncherVersion = 82,
    CheckGameVersion = 90,
    CompareGameVersion = 91,
    CheckAndUpdateGame = 92,
    RequestGameVersion = 93,
    ParsePackageJson = 120,
    PackageJsonParsed = 130,
    DownloadGame = 140,
    UpdateGame = 150,
    StartDownload = 170,
    ExtractPackages = 180,
    ExtractionFinished = 181,
    StartGame = 200,
};

constexpr int toInt(ErrorCode code) { return static_cast<int>(code); }
constexpr int toInt(LaunchStep step) { return static_cast<int>(step); }

} // namespace Zarvek
