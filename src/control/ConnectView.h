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
};

} // namespace mvkl
