#pragma once

// Fakes for the commands' seams: dialogs and the backend.

#include "control/Activity.h"
#include "control/LinkBackend.h"
#include "control/MessageSink.h"
#include "settings/SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>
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

// An activity list held in memory. Records what the window asks for; any
// thread may change the entries and call fireChanged().
class FakeActivity : public ActivitySource {
public:
    ActivityRows rows() const override {
        std::lock_guard lock(m_mutex);
        ++reads;
        return {m_entries, leftOut};
    }
    std::size_t outboxSize() const override {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const ActivityEntry& entry : m_entries)
            n += entry.state == ActivityEntry::State::Pending || entry.state == ActivityEntry::State::Retrying;
        return n;
    }
    void retryNow(const std::vector<std::uint64_t>& ids) override {
        std::lock_guard lock(m_mutex);
        retried.push_back(ids);
    }
    void discard(const std::vector<std::uint64_t>& ids) override {
        std::lock_guard lock(m_mutex);
        discarded.push_back(ids);
    }
    QString adifOf(const std::vector<std::uint64_t>& ids) const override {
        std::lock_guard lock(m_mutex);
        adifAskedFor.push_back(ids);
        return adifText;
    }
    void setChangedCallback(std::function<void()> changed) override {
        std::lock_guard lock(m_mutex);
        m_changed = std::move(changed);
        ++callbacksSet;
    }

    // Newest first, as the source gives them.
    void setEntries(std::vector<ActivityEntry> entries) {
        std::lock_guard lock(m_mutex);
        m_entries = std::move(entries);
    }
    void fireChanged() {
        std::function<void()> changed;
        {
            std::lock_guard lock(m_mutex);
            changed = m_changed;
        }
        if (changed)
            changed();
    }
    bool hasCallback() const {
        std::lock_guard lock(m_mutex);
        return static_cast<bool>(m_changed);
    }

    std::vector<std::vector<std::uint64_t>> retried;
    std::vector<std::vector<std::uint64_t>> discarded;
    mutable std::vector<std::vector<std::uint64_t>> adifAskedFor;
    QString adifText;
    int callbacksSet = 0;
    mutable int reads = 0;   // calls of rows()
    std::size_t leftOut = 0; // what rows() says was left out

private:
    mutable std::mutex m_mutex;
    std::vector<ActivityEntry> m_entries;
    std::function<void()> m_changed;
};

// Every setting a connect needs, as a settings load would give them: all but
// the logger's host, the operator last.
inline const std::vector<std::pair<SettingField, QString>> kCompleteSettings = {
    {SettingField::Servidor, QStringLiteral("logbook.example")},
    {SettingField::Indicativo, QStringLiteral("EA4ABC")},
    {SettingField::ClaveApi, QStringLiteral("key1")},
    {SettingField::Puerto, QStringLiteral("2333")},
    {SettingField::Profile, QStringLiteral("3")},
    {SettingField::Operador, QStringLiteral("EA4XYZ")},
};

// A backend that logs every call and answers from a script. Like the real
// listener, a start while running keeps the first port.
class ScriptedLink : public LinkBackend {
public:
    RadioSetup radioSetup() const override { return radio; }
    void setRadioSetup(const RadioSetup& setup) override { radio = setup; }
    RadioSetup radio; // what the window set last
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
    void shutDown() override {
        log.push_back(QStringLiteral("shut down"));
        running = false;
    }
    void openDocument() override { log.push_back(QStringLiteral("open")); }
    void closeDocument() override { log.push_back(QStringLiteral("close")); }
    QByteArray conecta(const QString& servidor, const QString& indicativo, const QString& claveApi,
                       bool* unreachable = nullptr) override {
        log.push_back(QStringLiteral("conecta %1 %2 %3").arg(servidor, indicativo, claveApi));
        if (keyCheckFails)
            keyCheckFails();
        const bool away = unreachableChecks > 0;
        if (unreachable)
            *unreachable = away;
        if (away) {
            --unreachableChecks;
            return QByteArrayLiteral("No ha sido posible conectarse al servidor, revise los datos de conexi\xF3n...");
        }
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
    bool loadConnectAtStart() override {
        if (connectAtStartLoadFails)
            throw RegistryError("Invalid data type for 'conectaralinicio'");
        return connectAtStart;
    }
    void storeConnectAtStart(bool on) override {
        log.push_back(QStringLiteral("store conectaralinicio %1").arg(on ? 1 : 0));
        if (storeFails)
            throw RegistryError("Failed to set data for 'conectaralinicio'");
        connectAtStart = on;
    }
    ActivitySource* activity() override { return withActivity ? fakeActivity.get() : nullptr; }
    bool retryUnsent() const override { return retry; }
    void setRetryUnsent(bool on) override {
        log.push_back(QStringLiteral("retry %1").arg(on ? 1 : 0));
        retry = on;
    }

    QString multicastGroup() const override { return multicast; }
    void setMulticastGroup(const QString& group) override { multicast = group; }
    bool sendDuplicates() const override { return duplicates; }
    void setSendDuplicates(bool on) override {
        log.push_back(QStringLiteral("duplicados %1").arg(on ? 1 : 0));
        duplicates = on;
    }

    QStringList log;
    QByteArray answer = "ok";
    int unreachableChecks = 0;           // so many key checks first find no logbook
    std::function<void()> bindFails;     // throws from start when set
    std::function<void()> keyCheckFails; // throws from conecta when set
    bool storeFails = false;
    std::vector<std::pair<SettingField, QString>> stored;
    bool loadFailsAfterStored = false;
    bool connectAtStart = false; // the stored "conectaralinicio"
    bool connectAtStartLoadFails = false;
    bool retry = true;       // the outbox's switch, as loaded
    QString multicast;       // "Grupo multicast", as typed
    bool duplicates = false; // "Enviar duplicados"
    bool running = false;
    std::optional<quint16> boundPort;
    std::shared_ptr<FakeActivity> fakeActivity = std::make_shared<FakeActivity>(); // shared: the link is assignable
    bool withActivity = true; // false: a backend with nothing to list yet
};

} // namespace mvkl::test
