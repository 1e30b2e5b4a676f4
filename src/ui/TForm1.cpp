#include "ui/TForm1.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace mvkl {

TForm1::TForm1(const QUrl& helpUrl, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                  Qt::WindowCloseButtonHint),
      m_helpUrl(helpUrl) {
    setWindowTitle(QStringLiteral("Ayuda MVKL"));
    setModal(true);
    resize(642, 471);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

TForm1::~TForm1() {
    // The page must go before the profile it was made with.
    delete m_WebBrowser1;
    delete m_profile;
}

void TForm1::setVisible(bool visible) {
    if (visible && !isVisible()) {
        FormShow();
    }
    QDialog::setVisible(visible);
    // From now on the window stays where the user left it: a dialog the
    // program never moved would be centred over the main window at each show.
    if (visible) {
        setAttribute(Qt::WA_Moved);
    }
}

void TForm1::FormShow() {
    // Runs just before the window goes on screen, not from the show event: a
    // web view that starts its first load in a window that is already made
    // takes the window's modality away.
    if (m_WebBrowser1 == nullptr) {
        createBrowser();
    }
    m_WebBrowser1->load(m_helpUrl);
}

void TForm1::createBrowser() {
    // An off-the-record profile without HTTP cache: nothing of the help page
    // is written to disk, and each show fetches the page again.
    m_profile = new QWebEngineProfile();
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_WebBrowser1 = new QWebEngineView(this);
    m_WebBrowser1->setPage(new QWebEnginePage(m_profile, m_WebBrowser1));
    layout()->addWidget(m_WebBrowser1);
    m_WebBrowser1->setFocus();
}

} // namespace mvkl
