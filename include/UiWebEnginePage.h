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

protected:
    bool acceptNavigationRequest(const QUrl &url, QWebEnginePage::NavigationType type,
                                 bool isMainFrame) override;
};

} // namespace Zarvek
