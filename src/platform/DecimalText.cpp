/*
 * Turns digit-only text into a 64-bit number, screening the characters before Qt converts them.
 */
#include "platform/DecimalText.h"

namespace Platform {

bool readUnsignedDecimal(const QString &text, quint64 *number)
{
    if (text.isEmpty())
        return false;
    // On its own toULongLong would also accept " 5" or "+5".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    if (ok && number)
        *number = value;
    return ok;
}

} // namespace Platform
