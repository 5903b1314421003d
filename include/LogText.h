#pragma once

#include <QString>

namespace Zarvek::LogText {

// text with every control character written as a visible escape ("\n", "\r",
// "\t", "\xHH", "\uHHHH"), so that text from outside (a server's digest, a
// reply, a path) can never begin a line of its own in a log file.
QString escapeControls(const QString &text);

} // namespace Zarvek::LogText
