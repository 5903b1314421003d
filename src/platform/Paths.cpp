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

namespace {

// The path as the system will reach it: its deepest existing ancestor with
// links resolved, then the parts that do not exist yet. Nothing is cleaned
// before the resolution, since "link/.." leads to the link target's parent, not
// back to the folder that holds the link.
QString resolved(const QString &path)
{
    QString existing = QDir::fromNativeSeparators(path);
    if (QDir::isRelativePath(existing))
        existing = QDir::currentPath() + QLatin1Char('/') + existing;
    QStringList missing;
    for (;;) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty()) {
            missing.prepend(canonical);
            return QDir::cleanPath(missing.join(QLatin1Char('/')));
        }
        while (existing.size() > 1 && existing.endsWith(QLatin1Char('/')))
            existing.chop(1);
        const int cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut < 0)
            break;
        QString parent = existing.left(cut);
        if (parent.isEmpty() || parent.endsWith(QLatin1Char(':')))
            parent += QLatin1Char('/'); // the root, or a drive's root
        if (parent == existing)
            break;
        missing.prepend(existing.mid(cut + 1));
        existing = parent;
    }
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

bool isSameOrInside(const QString &path, const QString &root)
{
    const QString target = resolved(path);
    QString base = resolved(root);
    if (target.compare(base, fileNameCase()) == 0)
        return true;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return target.startsWith(base, fileNameCase());
}

bool isLink(const QFileInfo &info)
{
    return info.isSymLink() || info.isJunction();
}

} // namespace Platform
