#pragma once

#include <QString>

namespace mvkl {

class ConnectView;
class LinkBackend;
class MessageSink;
class SettingsSource;

// The "Conexión realizada al Morvek..." balloon and the dialogs the
// commands show.
QString connectedBalloonText();
QString portRangeMessage();
QString operatorMissingMessage();
// The "Grupo multicast" text is no group address.
QString multicastGroupMessage(const QString& group);
QString refusedKeyMessage(const QByteArray& answer);

// CONECTAR, DESCONECTAR and the window's close query, free of widgets.
// Failures the commands don't show themselves leave as exceptions for the
// application's error handler. User-interface thread only.
class ConnectCommand {
public:
    ConnectCommand(const SettingsSource& fields, LinkBackend& link, ConnectView& view);

    // Port, operator, multicast group, listener, key check; on "ok" hide,
    // swap the buttons, balloon, store. Its own dialogs go to `messages`: the window's, or at
    // start-up ones that show the window first. Throws ConversionError,
    // BindError, MulticastJoinError, XmlError, RegistryError.
    void connect(MessageSink& messages);
    // Swap the buttons back, stop the listener (waiting), close the document.
    void disconnect();
    // Stop the listener (waiting) and close the document; stores nothing.
    void closeQuery();

private:
    const SettingsSource& m_fields;
    LinkBackend& m_link;
    ConnectView& m_view;
};

} // namespace mvkl
