#pragma once

#include <QString>

namespace mvkl {

// What the connect and disconnect commands change in the window. Seam for
// the commands' tests. User-interface thread only.
class ConnectView {
public:
    virtual ~ConnectView() = default;
    virtual void hideToTray() = 0;
    virtual void showBalloon(const QString& text) = 0;
    virtual void setConnectEnabled(bool enabled) = 0;    // CONECTAR
    virtual void setDisconnectEnabled(bool enabled) = 0; // DESCONECTAR
    // While the key check runs, CONECTAR and DESCONECTAR take no click,
    // whatever they are set to, and the settings can't be edited.
    virtual void setChecking(bool checking) = 0;
    // A line about the connect under way, beside the commands' own texts;
    // empty clears it.
    virtual void showConnectStatus(const QString& text) = 0;
};

} // namespace mvkl
