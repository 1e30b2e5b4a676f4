#pragma once

#include "ui/TrayArea.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace mvkl {

// TrayArea on QSystemTrayIcon, with the program icon and the tooltip
// "MVKlink". No context menu is attached: the owner opens its own.
// User-interface thread only.
class SystemTrayArea : public TrayArea {
public:
    explicit SystemTrayArea(const QIcon& icon);
    void show() override;
    bool isShown() const override;
    void showMessage(const QString& title, const QString& text, int timeoutMs) override;
    void onActivated(std::function<void(Activation)> handler) override;

private:
    QSystemTrayIcon m_icon;
};

} // namespace mvkl
