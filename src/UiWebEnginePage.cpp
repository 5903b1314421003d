#include "UiWebEnginePage.h"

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
        QDesktopServices::openUrl(url);
        return false;
    }
    return true;
}

} // namespace Zarvek
