/*
 * Judges and cuts file names purely as text, without looking at the disk, so the answers hold for
 * files that do not exist yet.
 */
#include "platform/FileNames.h"

#include "platform/Paths.h"

#include <QRegularExpression>

namespace Platform {

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            return false;
    }
    // Windows drops a trailing dot or blank, so "a." and "a" would be one file.
    if (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        return false;
    static const QRegularExpression device(QStringLiteral("^(con|prn|aux|nul|conin\\$|conout\\$|com[0-9¹²³]|lpt[0-9¹²³])$"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The stem ends at the first dot and loses its blanks: "con .tar.gz" gives "con" and is
    // refused, while "console.txt" gives "console" and passes.
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed();
    return !device.match(stem).hasMatch();
}

QString lastPathSegment(const QString &path)
{
    // A missing separator counts as -1, so with neither present the cut starts at 0.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

bool isSaveLeftover(const QString &name, const QString &targetName)
{
    static const QRegularExpression suffix(QStringLiteral("^\\.(?![a-z]{6}$)[A-Za-z0-9]{6}$"));
    // An empty target would make any file named like ".Abc123" a leftover. The suffix must fill
    // the whole rest: for "a.txt", "a.txt.Xy12Zq" matches and "a.txt.Xy12Zq1" does not.
    return !targetName.isEmpty() && name.startsWith(targetName, fileNameCase())
           && suffix.match(name.mid(targetName.size())).hasMatch();
}

} // namespace Platform
