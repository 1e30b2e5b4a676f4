#pragma once

#include <QDialog>
#include <QUrl>

namespace mvkl {

class HelpBrowser;

// The Spanish help page compiled into the program, for when the online one
// can't be loaded.
QUrl helpFallbackUrl();

// The help window: a dialog owned by the main window that shows the help page
// in an embedded web view. exec() shows it modally; every show loads the page
// anew (FormShow). It keeps its place, size and web view between shows. The
// web view, and the web engine with it, is loaded at the first show only, so
// that start-up stays light. When the page can't be loaded, the help shipped
// with the program (helpFallbackUrl()) shows instead; never a dialog.
// User-interface thread only.
class TForm1 : public QDialog {
    Q_OBJECT

public:
    TForm1(const QUrl& helpUrl, QWidget* parent);

    QUrl helpUrl() const { return m_helpUrl; }
    // The web view (a HelpBrowser), or a notice when the web engine could not
    // be loaded; null until the window is first shown.
    QWidget* WebBrowser1() const { return m_WebBrowser1; }

    // Showing runs FormShow first.
    void setVisible(bool visible) override;

private:
    void FormShow();
    void createBrowser();

    QUrl m_helpUrl;
    HelpBrowser* m_browser = nullptr; // null when the web engine could not be loaded
    QWidget* m_WebBrowser1 = nullptr; // m_browser, or the notice that replaces it
};

} // namespace mvkl
