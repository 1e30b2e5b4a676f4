#pragma once

#include "ui/DesktopNotifications.h"
#include "ui/TrayArea.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QSystemTrayIcon>

#include <optional>

namespace mvkl {

// TrayArea on QSystemTrayIcon, with the program icon and the tooltip
// "MVKlink". No context menu is attached: the owner opens its own. On a
// desktop without a notification area, balloons go to the desktop's
// notification service instead. User-interface thread only.
class SystemTrayArea : public TrayArea {
public:
    explicit SystemTrayArea(const QIcon& icon);
    bool isAvailable() const override;
    void show() override;
    bool isShown() const override;
    void showMessage(const QString& title, const QString& text, int timeoutMs) override;
    void setToolTip(const QString& text) override;
    void setIcon(const QIcon& icon) override;
    void onActivated(std::function<void(Activation)> handler) override;

private:
    struct Balloon {
        QString title;
        QString text;
        int timeoutMs;
    };
    void showPendingBalloon();

    QSystemTrayIcon m_icon;
    DesktopNotifications m_notifications;
    QElapsedTimer m_shownFor;
    std::optional<Balloon> m_pending;
};

} // namespace mvkl
