#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

namespace mvkl {

// Turns the signals that end a session's programs (SIGTERM at log-out or
// shutdown, SIGINT, SIGHUP) into a Qt signal on the thread that made it, so
// that the program closes as if the user had closed it. One at a time per
// process; user-interface thread.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void received(int signalNumber);

private:
    void readPending();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace mvkl
