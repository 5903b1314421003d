#pragma once

#include <QStringList>

#include <functional>

namespace DebugCapture {

// The debug lines written while the action runs (other messages go on as
// before); the message handler in place before is back afterwards.
QStringList linesWhile(const std::function<void()> &action);

} // namespace DebugCapture
