#include "UiWebEnginePage.h"

#include "platform/http/HttpRequest.h"

#include <QDebug>
#include <QDesktopServices>

namespace Zarvek {

UiWebEnginePage::UiWebEnginePage(QObject *parent)
    : QWebEnginePage(parent)
{
}

bool UiWebEnginePage::acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                              bool isMainFrame)
{
    qDebug() << "acceptNavigationRequest(" << url << "," << type << "," << isMainFrame << ")";
    if (type == QWebEnginePage::NavigationTypeLinkClicked) {
        // Only web addresses go to the system opener: any other scheme would let
        // the server's page start local programs.
        if (Net::isRequestableUrl(url))
            QDesktopServices::openUrl(url);
        else
            qWarning() << "link not opened, not a web address:" << url;
        return false;
    }
    return true;
}

} // namespace Zarvek
