#include "UiWebEnginePage.h"

#include "PackageManifest.h"

#include <QDebug>
#include <QDesktopServices>

namespace Zarvek {

UiWebEnginePage::UiWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool UiWebEnginePage::isWebAddress(const QUrl &url)
{
    return ManifestRules::isFetchableUrl(url);
}

bool UiWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                              bool isMainFrame)
{
    qDebug() << "acceptNavigationRequest(" << url << "," << type << "," << isMainFrame << ")";
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        if (isWebAddress(url))
            QDesktopServices::openUrl(url);
        else
            qWarning() << "link not opened, not a web address:" << url;
        return false;
    }
    return true;
}

} // namespace Zarvek
