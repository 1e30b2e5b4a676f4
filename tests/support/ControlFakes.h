#pragma once

// Fakes for the commands' seams: dialogs and the backend.

#include "control/LinkBackend.h"
#include "control/MessageSink.h"
#include "settings/SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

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

} // namespace mvkl::test
