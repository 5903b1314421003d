#pragma once

#include <QString>

namespace Platform::LogText {

// text with every control character written as a visible escape ("\n", "\r",
// "\t", "\xHH", "\uHHHH"), so that text from outside (a server's digest, a
// reply, a path) can never begin a line of its own in a log file. The one rule
// of every log both programs write: "ZarvekLauncher.log", "zarvek.log" and
// "zarvekUpdater.log".
QString escapeControls(const QString &text);

} // namespace Platform::LogText
