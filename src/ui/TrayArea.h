#pragma once

#include <QIcon>
#include <QString>

#include <functional>

namespace mvkl {

// The icon's place in the notification area. Seam for the tray's tests.
// User-interface thread only.
class TrayArea {
public:
    enum class Activation { Trigger, DoubleClick, Context, Other };

    virtual ~TrayArea() = default;
    // Whether the desktop has a notification area at all.
    virtual bool isAvailable() const = 0;
    // Adds the icon to the notification area; nothing when it is there already.
    virtual void show() = 0;
    virtual bool isShown() const = 0;
    // A balloon with the information icon.
    virtual void showMessage(const QString& title, const QString& text, int timeoutMs) = 0;
    virtual void setToolTip(const QString& text) = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    // Called for every click on the icon.
    virtual void onActivated(std::function<void(Activation)> handler) = 0;
};

} // namespace mvkl
