#include "ui/SystemTrayArea.h"

#include <QTimer>

namespace mvkl {

namespace {
// How long a balloon asked for just after the icon appeared waits for the
// tray to place the icon, and how often it looks.
const qint64 kPlacingMs = 2000;
const int kPlacingPollMs = 50;
} // namespace

SystemTrayArea::SystemTrayArea(const QIcon& icon) : m_icon(icon) {
    m_icon.setToolTip(QStringLiteral("MVKlink"));
}

bool SystemTrayArea::isAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayArea::show() {
    if (m_icon.isVisible())
        return;
    m_icon.show();
    m_shownFor.start();
}

bool SystemTrayArea::isShown() const {
    return m_icon.isVisible();
}

void SystemTrayArea::showMessage(const QString& title, const QString& text, int timeoutMs) {
    if (!isAvailable()) {
        // Nowhere to show a balloon: the desktop's own notices say it.
        m_notifications.notify(title, text, timeoutMs);
        return;
    }
    const bool waiting = m_pending.has_value();
    m_pending = Balloon{title, text, timeoutMs}; // a newer balloon replaces one still waiting
    if (!waiting)
        showPendingBalloon();
}

void SystemTrayArea::showPendingBalloon() {
    if (!m_pending)
        return;
    // Until the tray has embedded the icon, a balloon would point at the
    // screen's corner instead of at the icon.
    const QRect placed = m_icon.geometry();
    if ((!placed.isValid() || placed.topLeft().isNull()) && m_shownFor.isValid() && m_shownFor.elapsed() < kPlacingMs) {
        QTimer::singleShot(kPlacingPollMs, &m_icon, [this] { showPendingBalloon(); });
        return;
    }
    m_icon.showMessage(m_pending->title, m_pending->text, QSystemTrayIcon::Information, m_pending->timeoutMs);
    m_pending.reset();
}

void SystemTrayArea::setToolTip(const QString& text) {
    m_icon.setToolTip(text);
}

void SystemTrayArea::setIcon(const QIcon& icon) {
    m_icon.setIcon(icon);
}

void SystemTrayArea::onActivated(std::function<void(Activation)> handler) {
    QObject::connect(&m_icon, &QSystemTrayIcon::activated, &m_icon,
                     [handler = std::move(handler)](QSystemTrayIcon::ActivationReason reason) {
                         switch (reason) {
                         case QSystemTrayIcon::Trigger:
                             handler(Activation::Trigger);
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             handler(Activation::DoubleClick);
                             break;
                         case QSystemTrayIcon::Context:
                             handler(Activation::Context);
                             break;
                         default:
                             handler(Activation::Other);
                             break;
                         }
                     });
}

} // namespace mvkl
