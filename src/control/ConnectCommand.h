#pragma once

#include "control/KeyCheckThread.h"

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
QString refusedKeyMessage(const QByteArray& answer);
// The window's line while the key check runs.
QString checkingKeyText();

// CONECTAR, DESCONECTAR and the window's close query, free of widgets.
// Failures the commands don't show themselves go to the application's error
// handler: thrown by connect() itself up to the key check, shown in the
// command's message sink after it. User-interface thread only; the fields,
// backend and view must outlive it.
class ConnectCommand {
public:
    ConnectCommand(const SettingsSource& fields, LinkBackend& link, ConnectView& view);
    // Waits for a key check under way; its answer is dropped.
    ~ConnectCommand();

    // Port, operator, listener, document, then the key check on a thread of
    // its own; returns as soon as the check is under way. The answer is
    // handled on this thread: on "ok" hide, swap the buttons, balloon, store;
    // otherwise the refusal. Its dialogs, and the failures after the check
    // started, go to `messages`, which must outlive the check: the window's,
    // or at start-up one that shows the window first. Throws ConversionError
    // and BindError. Nothing while a check is under way.
    void connect(MessageSink& messages);
    // Whether a key check is under way.
    bool checking() const;
    // Swap the buttons back, stop the listener (waiting), close the document.
    void disconnect();
    // Stop the listener (at once, as shutDown does), wait for a key check
    // under way and drop its answer, close the document; stores nothing.
    void closeQuery();

private:
    void answered(const KeyCheckOutcome& outcome);
    void accepted();

    const SettingsSource& m_fields;
    LinkBackend& m_link;
    ConnectView& m_view;
    KeyCheckThread m_check;
    MessageSink* m_messages = nullptr; // of the connect under way
};

} // namespace mvkl
