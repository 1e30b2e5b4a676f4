#pragma once

#include <QUrl>
#include <QWidget>

namespace mvkl {

// The web view of the help window, behind an interface so that the web engine
// (a large library that sets up OpenGL as it loads) is loaded only when the
// help window is first shown. Made by the module mvkl_webview; see
// loadHelpBrowser(). User-interface thread only.
class HelpBrowser : public QWidget {
public:
    using QWidget::QWidget;

    // Starts loading `url` and returns at once. When it can't be loaded (no
    // network, no such host, an error answer), `fallback` is shown instead.
    virtual void navigate(const QUrl& url, const QUrl& fallback) = 0;
};

// The module's one entry point: a new browser owned by `parent`.
using CreateHelpBrowser = HelpBrowser* (*)(QWidget* parent);
inline constexpr char kCreateHelpBrowserSymbol[] = "mvklCreateHelpBrowser";

} // namespace mvkl
