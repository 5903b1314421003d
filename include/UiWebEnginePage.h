#pragma once

#include <QWebEnginePage>

namespace Zarvek {

// The page behind the main window's web view: links the user clicks open in the
// system browser, so the embedded page never leaves the configured address by a
// click; every other navigation (loads, redirects, reloads, forms) goes ahead.
class UiWebEnginePage : public QWebEnginePage
{
    Q_OBJECT

public:
    explicit UiWebEnginePage(QObject *parent = nullptr);

    // An http or https address with a host: the only kind the server's page may
    // load into the view or hand to the system opener. Any other scheme (file:,
    // a program's own scheme) would let the server choose local pages and programs.
    static bool isWebAddress(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                 bool isMainFrame) override;
};

} // namespace Zarvek
