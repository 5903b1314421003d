#pragma once

#include <QString>

namespace Zarvek {

// What the launcher tells the player in its message boxes (the downloader's
// own reasons are DownloadNotice's): each text named once for what happened,
// translated in the context "QObject", as the catalogues hold them.
class LauncherNotice
{
public:
    // The title of a failure the player must act on.
    static QString noticeTitle();
    static QString warningTitle();
    static QString severeErrorTitle();
    static QString cipherErrorTitle();
    static QString launcherUpdateTitle();
    // Another launcher holds the single-instance guard (title and text).
    static QString alreadyRunningTitle();
    static QString alreadyRunning();

    static QString configUnreadable();
    static QString configInvalid();
    static QString installDirMissing();
    // The install folder's volume cannot hold the download and the game.
    static QString noRoomForInstall();
    static QString downloadFailed();
    static QString extractionFailed();
    // 7-Zip found the volume full.
    static QString noRoomToExtract();
    // 7-Zip is missing beside the launcher.
    static QString launcherIncomplete();
    // No executable of the installed game has the expected digest.
    static QString gameIncomplete();
    // The package list came, but is of no use.
    static QString packageListBroken();
    // The servers' data could not be fetched.
    static QString serversUnreachable();
    static QString launcherUpdateQuestion();

    // Shows text in a critical box titled noticeTitle() with one OK button:
    // how the launcher tells a failure the player must act on.
    static void tell(const QString &text);
};

} // namespace Zarvek
