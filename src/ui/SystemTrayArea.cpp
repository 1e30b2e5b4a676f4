#include "ui/SystemTrayArea.h"

namespace mvkl {

SystemTrayArea::SystemTrayArea(const QIcon& icon) : m_icon(icon) {
    m_icon.setToolTip(QStringLiteral("MVKlink"));
}

void SystemTrayArea::show() {
    m_icon.show();
}

bool SystemTrayArea::isShown() const {
    return m_icon.isVisible();
}

void SystemTrayArea::showMessage(const QString& title, const QString& text, int timeoutMs) {
    m_icon.showMessage(title, text, QSystemTrayIcon::Information, timeoutMs);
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
