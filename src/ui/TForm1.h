#pragma once

#include <QDialog>
#include <QUrl>

class QWebEngineProfile;
class QWebEngineView;

namespace mvkl {

// The help window: a dialog owned by the main window that shows the help page
// in an embedded web view. exec() shows it modally; every show loads the page
// anew (FormShow). It keeps its place, size and web view between shows. The
// web view is made at the first show only, so that start-up stays light. What
// the view shows when the page can't be loaded is its own business: no
// dialog. User-interface thread only.
class TForm1 : public QDialog {
    Q_OBJECT

public:
    TForm1(const QUrl& helpUrl, QWidget* parent);
    ~TForm1() override;

    QUrl helpUrl() const { return m_helpUrl; }
    // The web view; null until the window is first shown.
    QWebEngineView* WebBrowser1() const { return m_WebBrowser1; }

    // Showing runs FormShow first.
    void setVisible(bool visible) override;

private:
    void FormShow();
    void createBrowser();

    QUrl m_helpUrl;
    QWebEngineProfile* m_profile = nullptr;
    QWebEngineView* m_WebBrowser1 = nullptr;
};

} // namespace mvkl
