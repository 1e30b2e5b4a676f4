#include "ui/TrayIcon.h"

#include "ui/TrayLookIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaObject>

namespace mvkl {

namespace {
const int kBalloonTimeoutMs = 5000;
const qsizetype kBalloonTextMax = 255;
} // namespace

QString balloonText(const QString& text) {
    return text.left(kBalloonTextMax);
}

TrayIcon::TrayIcon(std::unique_ptr<TrayArea> area, QObject* parent)
    : QObject(parent), m_area(std::move(area)), m_menu(std::make_unique<QMenu>()) {
    QAction* mostrar = m_menu->addAction(QStringLiteral("Mostrar"));
    mostrar->setObjectName(QStringLiteral("Mostrar1"));
    QAction* actividad = m_menu->addAction(QStringLiteral("Actividad"));
    actividad->setObjectName(QStringLiteral("Actividad1"));
    QAction* radio = m_menu->addAction(QStringLiteral("Radio…"));
    radio->setObjectName(QStringLiteral("Radio1"));
    QAction* cerrar = m_menu->addAction(QStringLiteral("Cerrar"));
    cerrar->setObjectName(QStringLiteral("CERRAR1"));
    connect(mostrar, &QAction::triggered, this, &TrayIcon::showRequested);
    connect(actividad, &QAction::triggered, this, &TrayIcon::activityRequested);
    connect(radio, &QAction::triggered, this, &TrayIcon::radioRequested);
    connect(cerrar, &QAction::triggered, this, &TrayIcon::closeRequested);
    m_area->onActivated([this](TrayArea::Activation activation) { activated(activation); });
    m_area->setIcon(trayLookIcon(QGuiApplication::windowIcon(), m_look));
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show() {
    m_area->show();
}

bool TrayIcon::isShown() const {
    return m_area->isShown();
}

bool TrayIcon::isAvailable() const {
    return m_area->isAvailable();
}

void TrayIcon::showBalloon(const QString& text) {
    // Listener threads call this: hand the text to our thread and return.
    QMetaObject::invokeMethod(
        this, [this, text] { showBalloonNow(text); }, Qt::QueuedConnection);
}

void TrayIcon::showBalloonNow(const QString& text) {
    if (m_area->isShown())
        m_area->showMessage(QStringLiteral("MVKLink"), balloonText(text), kBalloonTimeoutMs);
}

void TrayIcon::setOutboxSize(std::size_t pending) {
    m_pending = pending;
    updateToolTip();
}

void TrayIcon::setRadioLine(const QString& line) {
    if (line == m_radioLine)
        return;
    m_radioLine = line;
    updateToolTip();
}

void TrayIcon::updateToolTip() {
    QString tip = QStringLiteral("MVKlink");
    if (m_pending > 0)
        tip += QStringLiteral("\nPendientes: %1").arg(m_pending);
    if (!m_radioLine.isEmpty())
        tip += QLatin1Char('\n') + m_radioLine;
    m_area->setToolTip(tip);
}

void TrayIcon::setLook(TrayLook look) {
    if (look == m_look)
        return;
    m_look = look;
    m_area->setIcon(trayLookIcon(QGuiApplication::windowIcon(), look));
}

TrayLook TrayIcon::look() const {
    return m_look;
}

QMenu& TrayIcon::menu() const {
    return *m_menu;
}

void TrayIcon::activated(TrayArea::Activation activation) {
    switch (activation) {
    case TrayArea::Activation::Context:
        // Opens on the press, where the pointer is.
        m_menu->popup(QCursor::pos());
        break;
    case TrayArea::Activation::Trigger:
        if (m_menu->isVisible())
            m_menu->close();
        break;
    case TrayArea::Activation::DoubleClick:
        emit doubleClicked();
        break;
    case TrayArea::Activation::Other:
        break;
    }
}

} // namespace mvkl
