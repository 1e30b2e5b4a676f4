#include "ui/TForm1.h"

#include "ui/HelpBrowser.h"
#include "ui/HelpBrowserLoader.h"

#include <QLabel>
#include <QVBoxLayout>

// A resource in a static library is only linked when something refers to it.
static void loadHelpResource() {
    Q_INIT_RESOURCE(ayuda);
}

namespace mvkl {

QUrl helpFallbackUrl() {
    return QUrl(QStringLiteral("qrc:/ayuda/ayuda.html"));
}

TForm1::TForm1(const QUrl& helpUrl, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_helpUrl(helpUrl) {
    loadHelpResource();
    setWindowTitle(QStringLiteral("Ayuda MVKL"));
    setModal(true);
    resize(642, 471);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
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
    if (m_browser != nullptr) {
        m_browser->navigate(m_helpUrl, helpFallbackUrl());
    }
}

void TForm1::createBrowser() {
    QString error;
    m_browser = loadHelpBrowser(this, &error);
    m_WebBrowser1 = m_browser;
    if (m_browser == nullptr) {
        // A broken installation; the window still opens and closes as usual.
        auto* notice =
            new QLabel(QStringLiteral("No se puede mostrar la ayuda: falta el navegador web.\n") + error, this);
        notice->setAlignment(Qt::AlignCenter);
        notice->setWordWrap(true);
        m_WebBrowser1 = notice;
    }
    layout()->addWidget(m_WebBrowser1);
    m_WebBrowser1->setFocus();
}

} // namespace mvkl
