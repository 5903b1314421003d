/*
 * Undoes the stream's quoting in order: QUrl("x") becomes "x", quoted parts lose their quotes and
 * escapes, then runs of blanks shrink to one, inside quoted parts too.
 */
#include "DebugText.h"

#include <QRegularExpression>

namespace DebugText {

QString plain(QString text)
{
    static const QRegularExpression url(QStringLiteral("QUrl\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
    static const QRegularExpression quoted(QStringLiteral("\"((?:[^\"\\\\\\n]|\\\\.)*)\""));
    static const QRegularExpression escape(QStringLiteral("\\\\(.)"));
    static const QRegularExpression blanks(QStringLiteral(" {2,}"));
    text.replace(url, QStringLiteral("\"\\1\""));
    QString result;
    int from = 0;
    for (auto it = quoted.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += text.mid(from, match.capturedStart() - from);
        // Each backslash goes and the character after it stays: "a\"b" gives a"b, while \n gives
        // the letter n.
        result += match.captured(1).replace(escape, QStringLiteral("\\1"));
        from = match.capturedEnd();
    }
    result += text.mid(from);
    return result.replace(blanks, QStringLiteral(" "));
}

} // namespace DebugText
