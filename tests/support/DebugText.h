#pragma once

#include <QString>

namespace DebugText {

// Text written by Qt's debug stream as a person reads it: the parts the stream
// quoted ("text", QUrl("address")) without their quotes and escapes, and the
// blank the stream adds between parts not doubled. Tests compare what a log
// line says, not how the stream quotes and spaces it.
QString plain(QString text);

} // namespace DebugText
