#pragma once

#include "control/Activity.h"
#include "settings/SettingField.h"
#include "settings/SettingsStore.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace mvkl {

class RadioLink;

// The forwarding machinery the window's commands drive: listener, XML
// document, key check, settings store, the activity list and the retrying of
// unsent records. Seam for the commands' tests. User-interface thread only,
// but for conecta().
class LinkBackend {
public:
    virtual ~LinkBackend() = default;

    // Binds the port and starts forwarding, joining the multicast group when
    // one is set; when running already it stays on its port and group, and
    // only joins the group on interfaces that came up since. Throws
    // BindError, MulticastJoinError.
    virtual void startListener(quint16 port) = 0;
    // Waits for the handlings under way. Does nothing when stopped.
    virtual void stopListener() = 0;
    // The program ends: stops the listener at once. With unsent records kept,
    // the request under way is abandoned (its record stays kept) and the
    // datagrams still queued are kept for the next run; without, as
    // stopListener().
    virtual void shutDown() = 0;

    virtual void openDocument() = 0;
    virtual void closeDocument() = 0;

    // The key check's answer in the system code page; *unreachable, when
    // given, says whether the logbook was never reached (no connection, no
    // address for its name, time limit). Throws XmlError. Runs
    // on a thread of its own, one check at a time, between openDocument() and
    // closeDocument(); the user-interface thread meanwhile makes no other
    // call but shutDown().
    virtual QByteArray conecta(const QString& servidor, const QString& indicativo, const QString& claveApi,
                               bool* unreachable = nullptr) = 0;

    // Fills the fields from the stored settings. Throws RegistryError.
    virtual void loadSettings(const std::function<void(SettingField, const QString&)>& setField) = 0;
    // Stores the fields' current texts. Throws RegistryError.
    virtual void storeSettings() = 0;

    // The "Conectar al iniciar" option, stored beside the settings. Throws RegistryError.
    virtual bool loadConnectAtStart() = 0;
    virtual void storeConnectAtStart(bool on) = 0;

    // What the activity window lists; null while there is nothing to list.
    // Lives as long as the backend.
    virtual ActivitySource* activity() = 0;

    // "Reintentar los QSO no enviados": applies at once, stored with the
    // settings by storeSettings(), read by loadSettings(). On until loaded off.
    virtual bool retryUnsent() const = 0;
    virtual void setRetryUnsent(bool on) = 0;

    // "Grupo multicast", as typed: the group the listener joins when it
    // starts, sharing the port with the group's other listeners; empty for
    // none. Stored with the settings by storeSettings() (trimmed), read by
    // loadSettings(). A backend without multicast has none.
    virtual QString multicastGroup() const { return {}; }
    virtual void setMulticastGroup(const QString& group) { Q_UNUSED(group); }

    // "Enviar duplicados": further copies of a QSO already received are
    // posted too. Applies at once, stored and read like the group; off until
    // loaded on.
    virtual bool sendDuplicates() const { return false; }
    virtual void setSendDuplicates(bool on) { Q_UNUSED(on); }

    // The rig bridged to the logbook while connected ("radio",
    // "radiodireccion", "radionombre"): applies at the next connect, stored
    // and read like the group. Off until loaded on; a backend without a
    // radio has none.
    virtual RadioSetup radioSetup() const { return {}; }
    virtual void setRadioSetup(const RadioSetup& setup) { Q_UNUSED(setup); }
    // The bridge while connected, for the window; null for a backend without one.
    virtual RadioLink* radio() { return nullptr; }
    // Settings read again while listening on the same port: the bridge starts
    // afresh with them, as after a connect. Does nothing when not listening.
    virtual void restartRadio() {}
};

} // namespace mvkl
