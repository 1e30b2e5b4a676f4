#pragma once

#include "control/KeyCheckThread.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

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

    // Port, operator, multicast group, listener, document, then the key
    // check on a thread of its own; returns as soon as the check is under
    // way. The answer is handled on this thread: on "ok" hide, swap the
    // buttons, balloon, store; otherwise the refusal. Its dialogs, and the
    // failures after the check started, go to `messages`, which must outlive
    // the check: the window's, or at start-up one that shows the window
    // first. Throws ConversionError, BindError and MulticastJoinError.
    // Nothing while a check is under way.
    void connect(MessageSink& messages);
    // The same at start-up ("Conectar al iniciar"), but while the logbook
    // can't be reached the whole connect is run again quietly, on the
    // schedule of connectRetryDelay(); only a refusal, a failure or the end
    // of the schedule is shown. A connect by the user ends the schedule.
    void connectAtStart(MessageSink& messages);
    // Whether a key check is under way.
    bool checking() const;
    // Whether the start-up connect waits for its next try.
    bool waitingToRetry() const;

    // Replaces connectRetryDelay(), for tests.
    using RetrySchedule =
        std::function<std::optional<std::chrono::milliseconds>(int failures, std::chrono::milliseconds sinceFirstTry)>;
    void setRetrySchedule(RetrySchedule schedule);
    // Swap the buttons back, stop the listener (waiting), close the document.
    void disconnect();
    // Stop the listener (at once, as shutDown does), end the start-up
    // schedule, wait for a key check under way and drop its answer, close the
    // document; stores nothing.
    void closeQuery();

private:
    void start(MessageSink& messages);
    void retry();
    void stopRetrying();
    void answered(const KeyCheckOutcome& outcome);
    void accepted();

    const SettingsSource& m_fields;
    LinkBackend& m_link;
    ConnectView& m_view;
    KeyCheckThread m_check;
    MessageSink* m_messages = nullptr; // of the connect under way

    // The start-up connect's schedule: on while it may still try again.
    bool m_retrying = false;
    int m_failures = 0;
    QElapsedTimer m_sinceFirstTry;
    QTimer m_retryTimer;
    RetrySchedule m_schedule;
};

} // namespace mvkl
