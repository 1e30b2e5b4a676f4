#pragma once

// Fakes for the window's seams: dialogs, the backend, the tray area.

#include "settings/SettingsStore.h"
#include "ui/LinkBackend.h"
#include "ui/MessageSink.h"
#include "ui/TrayArea.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace mvkl::test {

// Records each dialog as "message: <text>" or "error: <text>".
class RecordedMessages : public MessageSink {
public:
    void showMessage(const QString& text) override { shown.push_back(QStringLiteral("message: ") + text); }
    void showError(const QString& text) override { shown.push_back(QStringLiteral("error: ") + text); }
    QStringList shown;
};

// A backend that logs every call and answers from a script. Like the real
// listener, a start while running keeps the first port.
class ScriptedLink : public LinkBackend {
public:
    void startListener(quint16 port) override {
        log.push_back(QStringLiteral("start %1").arg(port));
        if (bindFails)
            bindFails();
        if (!running)
            boundPort = port;
        running = true;
    }
    void stopListener() override {
        log.push_back(QStringLiteral("stop"));
        running = false;
    }
    void openDocument() override { log.push_back(QStringLiteral("open")); }
    void closeDocument() override { log.push_back(QStringLiteral("close")); }
    QByteArray conecta(const QString& servidor, const QString& indicativo, const QString& claveApi) override {
        log.push_back(QStringLiteral("conecta %1 %2 %3").arg(servidor, indicativo, claveApi));
        if (keyCheckFails)
            keyCheckFails();
        return answer;
    }
    void loadSettings(const std::function<void(SettingField, const QString&)>& setField) override {
        log.push_back(QStringLiteral("load"));
        for (const auto& [field, text] : stored)
            setField(field, text);
        if (loadFailsAfterStored)
            throw RegistryError("Invalid data type for 'puerto'");
    }
    void storeSettings() override {
        log.push_back(QStringLiteral("store"));
        if (storeFails)
            throw RegistryError("Failed to set data for 'servidor'");
    }
    bool loadConnectAtStart() override { return connectAtStart; }
    void storeConnectAtStart(bool on) override {
        log.push_back(QStringLiteral("store conectaralinicio %1").arg(on ? 1 : 0));
        if (storeFails)
            throw RegistryError("Failed to set data for 'conectaralinicio'");
        connectAtStart = on;
    }

    QStringList log;
    QByteArray answer = "ok";
    std::function<void()> bindFails;     // throws from start when set
    std::function<void()> keyCheckFails; // throws from conecta when set
    bool storeFails = false;
    std::vector<std::pair<SettingField, QString>> stored;
    bool loadFailsAfterStored = false;
    bool connectAtStart = false; // the stored "conectaralinicio"
    bool running = false;
    std::optional<quint16> boundPort;
};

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
    void onActivated(std::function<void(Activation)> handler) override { activate = std::move(handler); }

    bool available = true;
    bool shown = false;
    std::vector<Balloon> balloons;
    int callsOffUiThread = 0;
    std::function<void(Activation)> activate;
};

} // namespace mvkl::test
