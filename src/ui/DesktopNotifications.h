#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace mvkl {

// Notices through the desktop's notification service (the freedesktop
// org.freedesktop.Notifications interface over the session D-Bus), for a
// desktop without a notification area to show balloons in. Each notice
// replaces the one before, as balloons do. Calls never wait for the service;
// one that is not there is not reported. User-interface thread only.
class DesktopNotifications : public QObject {
public:
    // On the session bus, reached only when the first notice goes out.
    explicit DesktopNotifications(QObject* parent = nullptr);

    // A notice with the program's name and icon, shown for timeoutMs.
    void notify(const QString& title, const QString& text, int timeoutMs);

private:
    std::optional<QDBusConnection> m_bus;
    uint m_shown = 0; // the service's id of the notice on screen, 0 for none
};

} // namespace mvkl
