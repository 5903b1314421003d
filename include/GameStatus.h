#pragma once

namespace Zarvek {

// State of the installed game, stored as decimal text under "gameStatus".
enum class GameStatus : int {
    NotInstalled = 0,
    Downloading = 1,
    DownloadPaused = 2,
    // 3 is never assigned.
    VersionUnknown = 4,
    Extracting = 5,
    Ready = 6,
    Updating = 7,
    UpdateAvailable = 8,
    Verifying = 9,
    Playing = 10,
};

constexpr int toInt(GameStatus status) { return static_cast<int>(status); }

// An installed game with no work on it: no download, extraction, update or
// play is running, so a version check may change the status.
constexpr bool isSettled(GameStatus status)
{
    return status == GameStatus::VersionUnknown || status == GameStatus::Ready
           || status == GameStatus::UpdateAvailable;
}

// The game's download runs for the player: the installation's (Downloading)
// or an update's (Updating, which turns Downloading once the downloader runs).
constexpr bool isDownloading(GameStatus status)
{
    return status == GameStatus::Downloading || status == GameStatus::Updating;
}

} // namespace Zarvek
