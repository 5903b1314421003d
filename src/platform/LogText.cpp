/*
 * Rewrites control characters and unusual line separators as visible escapes, so a logged text
 * cannot break its line.
 */
#include "platform/LogText.h"

namespace Platform::LogText {

namespace {

// C0 and C1 controls, DEL, and the separators some viewers break lines at.
bool needsEscape(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

} // namespace

QString escapeControls(const QString &text)
{
    // Looks for the first character that needs an escape; a text without one is returned as it is,
    // with no new string built.
    int first = 0;
    while (first < text.size() && !needsEscape(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;

    QString escaped = text.left(first);
    // Leaves room for a few escapes, which are longer than the character they replace; beyond that
    // the string grows by itself.
    escaped.reserve(text.size() + 16);
    for (int i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!needsEscape(c)) {
            escaped += QChar(c);
            continue;
        }
        switch (c) {
        case u'\n': escaped += QStringLiteral("\\n"); break;
        case u'\r': escaped += QStringLiteral("\\r"); break;
        case u'\t': escaped += QStringLiteral("\\t"); break;
        default:
            if (c <= 0xff)
                escaped += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
            else
                escaped += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        }
    }
    return escaped;
}

} // namespace Platform::LogText
