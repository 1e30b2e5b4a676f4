#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace mvkl {

// One answer of rigctld's extended protocol, the one a command gets when it
// starts with "+": the command's long name echoed with its arguments
// ("get_freq:", "set_level: RFPOWER 0.5"), one line per value ("Frequency:
// 14074000"; the bare value for a level), and "RPRT n" last, n being Hamlib's
// code (0 for success, negative for an error). Taken line by line. Pure; one
// thread at a time.
class RigctldAnswer {
public:
    enum class Step {
        More,       // the answer goes on
        Done,       // "RPRT n" came
        Unreadable, // not the answer to this command
    };
    static constexpr int kMaxValues = 16;

    // command: the long name sent, e.g. "get_freq".
    explicit RigctldAnswer(QString command) : m_command(std::move(command)) {}

    Step take(const QByteArray& line);

    const QStringList& values() const { return m_values; } // each one's text after "Key: "
    int code() const { return m_code; }

private:
    QString m_command;
    bool m_echoed = false;
    QStringList m_values;
    int m_code = 0;
};

} // namespace mvkl
