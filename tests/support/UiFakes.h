#pragma once

// Fakes for the window's seams: the tray area, with the commands' fakes.

#include "support/ControlFakes.h"
#include "ui/TrayArea.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <functional>
#include <vector>

namespace mvkl::test {

// The notification area as the window sees it.
class FakeTrayArea : public TrayArea {
public:
    struct Balloon {
        QString title;
        QString text;
        int timeoutMs;
    };
    bool isAvailable() const override { return available; }
    void show() override { shown = true; }
    bool isShown() const override { return shown; }
    void showMessage(const QString& title, const QString& text, int timeoutMs) override {
        balloons.push_back({title, text, timeoutMs});
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++callsOffUiThread;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setIcon(const QIcon& shown) override { icon = shown; }
    void onActivated(std::function<void(Activation)> handler) override { activate = std::move(handler); }

    bool available = true;
    bool shown = false;
    std::vector<Balloon> balloons;
    QString toolTip = QStringLiteral("MVKlink");
    QIcon icon;
    int callsOffUiThread = 0;
    std::function<void(Activation)> activate;
};

} // namespace mvkl::test
