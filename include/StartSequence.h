#pragma once

#include <QStringList>

class QApplication;

namespace Platform {
class SingleInstanceGuard;
}

namespace Zarvek {

// The program's arguments as text (the local 8-bit encoding, which the Windows
// entry also hands over), program name first.
QStringList launcherArguments(int argc, char *argv[]);

// The launcher's start after the single-instance guard and the diagnostic log:
// loads the configuration, builds the window, runs the start-up checks and the
// event loop. arguments: the program's, program name first; guard: held, and
// released by the window when the player closes it. Returns the process exit code.
int runStartSequence(QApplication &app, const QStringList &arguments, Platform::SingleInstanceGuard &guard);

// The whole program after the choice of its notifier: the application object,
// the single-instance guard, the diagnostic log, then the start sequence.
// Returns the process exit code.
int launcherMain(int argc, char *argv[]);

} // namespace Zarvek
