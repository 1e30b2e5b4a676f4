#pragma once

#include "settings/SettingField.h"

#include <QString>

#include <functional>
#include <memory>

namespace mvkl {

class LinkBackend;
class MessageSink;
class SessionAutostart;
class SettingsSource;

// The settings load at start and the user's switches: "Iniciar con la
// sesión" (the autostart entry), "Conectar al iniciar" (stored at once),
// "Reintentar los QSO no enviados" and "Enviar duplicados" (applied at once,
// stored by CONECTAR), and the "Grupo multicast" text (joined and stored by
// CONECTAR). A failure is shown in the error dialog and leaves its switch as it stood;
// nothing is thrown. The fields, backend and sink must outlive it.
// User-interface thread only.
class UserOptions {
public:
    UserOptions(const SettingsSource& fields, LinkBackend& link, MessageSink& messages);
    ~UserOptions();

    // Fills the fields from the stored settings (which also sets the retry
    // switch), then reads "Conectar al iniciar". A settings file that can't be
    // read is shown once, and that switch stays off.
    void loadSettings(const std::function<void(SettingField, const QString&)>& setField);

    // The entry "Iniciar con la sesión" writes and removes; without one the
    // switch is off and can't be used.
    void setAutostartEntry(std::unique_ptr<SessionAutostart> entry);
    bool canStartWithSession() const;
    // Whether the entry is there: the entry itself is the setting.
    bool startsWithSession() const;
    // Writes or removes the entry; returns whether it is there afterwards.
    bool setStartWithSession(bool on);

    bool connectAtStart() const;
    // Stores the switch at once; returns it as it stands afterwards, which is
    // as before when the store failed.
    bool setConnectAtStart(bool on);

    bool retryUnsent() const;
    void setRetryUnsent(bool on);

    // "Grupo multicast" (joined at the next CONECTAR) and "Enviar duplicados"
    // (applied at once); both stored by CONECTAR, loaded with the settings.
    QString multicastGroup() const;
    void setMulticastGroup(const QString& group);
    bool sendDuplicates() const;
    void setSendDuplicates(bool on);

    // Whether start-up runs CONECTAR by itself: "Conectar al iniciar" on and
    // the settings complete.
    bool connectsAtStart() const;

private:
    const SettingsSource& m_fields;
    LinkBackend& m_link;
    MessageSink& m_messages;
    std::unique_ptr<SessionAutostart> m_autostart;
    bool m_connectAtStart = false;
};

} // namespace mvkl
