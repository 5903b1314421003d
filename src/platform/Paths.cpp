#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>

namespace Platform {

Qt::CaseSensitivity fileNameCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

bool isSameOrInside(const QString &path, const QString &root)
{
    auto normalised = [](const QString &p) {
        const QFileInfo info(p);
        const QString canonical = info.canonicalFilePath();
        return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
    };
    const QString target = normalised(path);
    QString base = normalised(root);
    if (target.compare(base, fileNameCase()) == 0)
        return true;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return target.startsWith(base, fileNameCase());
}

} // namespace Platform
