#pragma once

#include <QString>

namespace Platform {

// True for a text of decimal digits only that fits 64 bits (no sign, blank or
// other base), its value in *number when given. Versions handed between the
// launcher and the updater are read with it, so no other text passes as one.
bool readUnsignedDecimal(const QString &text, quint64 *number = nullptr);

} // namespace Platform
