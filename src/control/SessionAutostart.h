#pragma once

#include <QString>

#include <stdexcept>

namespace mvkl {

// A failure to write or remove the autostart entry; what() is UTF-8 and
// names the file.
class AutostartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `program` as one argument of a desktop entry's Exec key, before the key's
// own string escapes: quoted when it holds a reserved character, "%" doubled.
QString desktopExecArgument(const QString& program);

// The whole autostart entry that starts `program` with no arguments; its
// TryExec names the program, so that the session passes over an entry whose
// program has gone (uninstalled, or a build folder removed).
QByteArray autostartEntryText(const QString& program);

// The XDG autostart entry that starts the program with the user's session.
// The entry's existence is the setting: there is no other copy of it. No
// widgets; user-interface thread only.
class SessionAutostart {
public:
    explicit SessionAutostart(QString program, QString entryPath = defaultEntryPath());

    // $XDG_CONFIG_HOME/autostart/mvkl.desktop, ~/.config when that is unset
    // or relative.
    static QString defaultEntryPath();
    const QString& entryPath() const { return m_entryPath; }

    bool isEnabled() const;
    // Writes the entry for this program, replacing any earlier one, making
    // the folder when missing. Throws AutostartError.
    void enable();
    // Removes the entry; nothing to do when there is none. Throws AutostartError.
    void disable();

private:
    QString m_program;
    QString m_entryPath;
};

} // namespace mvkl
