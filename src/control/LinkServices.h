#pragma once

#include "control/LinkBackend.h"

#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace mvkl {

class BalloonSink;
class BodyCopySink;
class SettingsSource;

// The real LinkBackend: one HTTP client shared by the uploads and the key
// check, the QSO upload, the sender filter, the record handler with its
// duplicate check (which also reads the outbox), the UDP
// listener, the XML document, the settings store on the registry file at
// registryPath, the outbox on its file, the activity list over them and, while
// connected with a radio set, the radio's bridge to the logbook. The
// sinks and the settings must outlive it; the listener is stopped first when
// it goes. User-interface thread only.
class LinkServices : public LinkBackend {
public:
    // outboxPath: where records the logbook did not take wait; empty for
    // the user's state folder.
    LinkServices(const SettingsSource& fields, BodyCopySink& memo, BalloonSink& balloon, const QString& registryPath,
                 const QString& outboxPath = {});
    ~LinkServices() override;

    void startListener(quint16 port) override;
    void stopListener() override;
    void shutDown() override;
    void openDocument() override;
    void closeDocument() override;
    QByteArray conecta(const QString& servidor, const QString& indicativo, const QString& claveApi,
                       bool* unreachable = nullptr) override;
    void loadSettings(const std::function<void(SettingField, const QString&)>& setField) override;
    void storeSettings() override;
    bool loadConnectAtStart() override;
    void storeConnectAtStart(bool on) override;
    ActivitySource* activity() override;
    bool retryUnsent() const override;
    void setRetryUnsent(bool on) override;
    QString multicastGroup() const override;
    void setMulticastGroup(const QString& group) override;
    bool sendDuplicates() const override;
    void setSendDuplicates(bool on) override;
    RadioSetup radioSetup() const override;
    void setRadioSetup(const RadioSetup& setup) override;
    RadioLink* radio() override;
    void restartRadio() override;

    bool listenerRunning() const;
    quint16 listenerPort() const;
    // Whether the last conecta() failed for a reason that may pass (the
    // logbook out of reach, a time limit, 408, 429, 5xx). Any thread.
    bool keyCheckUnreachable() const;
    // The interfaces the running listener joined its group on.
    std::vector<unsigned> listenerGroupInterfaces() const;

private:
    void startRadio();

    struct Parts;
    const SettingsSource& m_fields;
    std::unique_ptr<Parts> m_parts;
    std::atomic<bool> m_keyCheckUnreachable{false};
};

} // namespace mvkl
