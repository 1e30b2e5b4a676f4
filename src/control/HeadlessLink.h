#pragma once

#include "control/ActivityJournal.h"
#include "control/JournalLine.h"
#include "settings/SharedSettings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

namespace mvkl {

class LinkServices;

// Forwarding without a window (mvkld run): the settings from the settings
// file, the listener and then the key check as CONECTAR runs them, records
// forwarded, kept and retried as the window does. Every event goes to the
// writer as one journal line: the listener's port, each new or changed line
// of the activity list, the next key check after the logbook could not be
// reached (5 s, doubling to 5 minutes). The API key never appears in a line.
//
// Main thread only, with a Qt event loop running; the writer is called on it.
// The key check runs on a thread of its own, so that a signal is handled
// while the logbook keeps it waiting.
class HeadlessLink : public QObject {
    Q_OBJECT
public:
    using Writer = std::function<void(const QString& line)>; // a whole "<N>text" line

    // outboxPath: empty for the user's state folder. Throws OutboxError when
    // the outbox can't be opened.
    HeadlessLink(const QString& registryPath, const QString& outboxPath, Writer writer, QObject* parent = nullptr);
    ~HeadlessLink() override;

    // Loads the settings, starts the listener and the key check. 0 when
    // running; otherwise the exit status, the reason written: 2 settings
    // missing or not usable, 1 the file unreadable or the port taken.
    int start();
    // Reads the settings again; a new port is listened on (the old one
    // freed), and the key is checked again. Settings that can't be used
    // leave everything as it was.
    void reload();
    // Stops for good: the handling under way ends, unsent records and
    // datagrams not handled yet are kept on disk.
    void stop();

    quint16 port() const;

private:
    struct Check {
        quint64 generation = 0;
        QByteArray answer;
        QString error; // the answer could not be read
        bool unreachable = false;
    };

    void write(JournalLevel level, const QString& text);
    // Reads the file into texts: 0, or the exit status with the reason written.
    int loadSettings(SettingTexts& texts);
    void apply(const SettingTexts& texts);
    bool listen(quint16 port);
    void checkKey();
    void startCheck();
    void checked(const Check& check);
    void activityChanged();
    void joinCheck();

    struct Sinks;
    struct Relay;

    SharedSettings m_settings;
    std::unique_ptr<Sinks> m_sinks;
    std::unique_ptr<LinkServices> m_link;
    Writer m_writer;
    ActivityJournal m_journal;
    QTimer m_retry;
    std::thread m_check;
    bool m_checking = false;
    bool m_stopping = false;
    quint64 m_generation = 0; // of the settings; a check of older ones is run again
    int m_failures = 0;       // key checks in a row that found the logbook out of reach
    QStringList m_keys;       // every API key loaded this run, kept out of the lines
    std::shared_ptr<Relay> m_relay;
};

} // namespace mvkl
