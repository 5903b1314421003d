#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The hand-over between the launcher and its updater. The two programs are
// built apart and a player's folder may hold one of an older release than the
// other: they meet only in the launcher's folder and on two command lines, and
// both build and read those here.
namespace Platform::HandOver {

// File names of the launcher's folder that the other program relies on.
inline constexpr char kConfigurationFileName[] = "configure.dll"; // written by the launcher alone
inline constexpr char kUpdaterLogFileName[] = "zarvekUpdater.log";

// The program files of the launcher's folder, with this system's suffix.
QString launcherProgram();    // started again by the updater
QString updaterProgram();     // the updater as shipped; never run itself
QString updaterCopyProgram(); // the copy the launcher runs, so a release may replace the updater
QString unpackerProgram();    // 7-Zip, which both programs run
// All four.
QStringList programs();

// What the launcher hands the updater, each value one argument in this order.
inline constexpr int kUpdaterArgumentCount = 4;
struct UpdaterArguments
{
    QString version;        // the new launcher version
    QString contentServer;  // base address of the launcher's content server
    QString launcherFolder; // the launcher's folder
    QString launcherPath;   // the launcher program in that folder

    // For a launcher in folder: its own program there.
    static UpdaterArguments forLauncherIn(const QString &folder, const QString &version,
                                          const QString &contentServer);
    // From the updater's argument list (its program path first, as Qt gives
    // it): nothing unless exactly the four arguments follow.
    static std::optional<UpdaterArguments> fromCommandLine(const QStringList &arguments);

    // The four arguments for the process start, which passes each whole.
    QStringList toArguments() const;
};

// The launcher's one argument after an update that did not complete: it keeps
// its version. After a completed one the argument is the new version.
inline constexpr char kFailedUpdateArgument[] = "-1";

} // namespace Platform::HandOver
