#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace mvkl {

// One copy of the program per user and session. The copy that runs listens
// on a local socket in the user's runtime folder; a later start finds it
// there, asks it to bring its window forward and ends. User-interface thread
// only.
class SingleCopy : public QObject {
    Q_OBJECT
public:
    // $XDG_RUNTIME_DIR/mvkl.socket; without that folder, one in the system's
    // temporary folder named after the user.
    static QString defaultPath();

    // Asks the copy listening at `path` to show its window. True when a copy
    // took the connection (it then shows its window, or will as soon as its
    // thread is free); false when none runs. Waits at most timeoutMs. Needs
    // no QCoreApplication: it runs before anything else starts.
    static bool askRunningCopy(const QString& path, int timeoutMs = 3000);

    explicit SingleCopy(const QString& path, QObject* parent = nullptr);
    // Starts listening, taking over a socket that a copy which ended
    // without cleaning up left behind. False, with the reason on standard
    // error, when that failed: the program then runs alone all the same.
    bool listen();

signals:
    // A later start asked for the window.
    void showRequested();

private:
    void answer();

    QString m_path;
    QLocalServer m_server;
};

} // namespace mvkl
