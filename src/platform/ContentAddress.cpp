/*
 * Builds addresses on a content server, giving the base a final slash, without which resolving
 * would replace its last path segment.
 */
#include "platform/ContentAddress.h"

namespace Platform {

QUrl contentAddress(const QString &base, const QString &relative)
{
    QString folder = base;
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return QUrl(folder).resolved(QUrl(relative));
}

QUrl launcherVersionDocumentAddress(const QString &launcherCdnBase)
{
    return contentAddress(launcherCdnBase, QStringLiteral("version/version.json"));
}

} // namespace Platform
