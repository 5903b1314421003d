#pragma once

class QApplication;

namespace Zarvek {

// The launcher's start after the single-instance guard and the diagnostic log:
// loads the configuration, builds the window, runs the start-up checks and the
// event loop. Returns the process exit code.
int runStartSequence(QApplication &app);

} // namespace Zarvek
