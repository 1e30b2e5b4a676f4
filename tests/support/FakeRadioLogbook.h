#pragma once

#include "support/LoopbackHttpServer.h"
#include "support/TestPki.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace mvkl::test {

// The one account a FakeRadioLogbook serves.
struct RadioLogbookAccount {
    QString indicativo = QStringLiteral("EA4TEST");
    QString claveApi = QStringLiteral("k3y-Secret");
    QString radioName = QStringLiteral("Radio 1"); // the radio whose commands it queues
};

// A radio status the logbook took: the body as parsed, and when it came.
struct PostedRadioStatus {
    QJsonObject body;
    std::chrono::steady_clock::time_point arrival;
};

// A report on a queued command that the logbook took.
struct CommandReport {
    QString commandId;                   // as text, however it was sent
    QJsonValue sentId;                   // command_id as sent: a number or a string
    QString status;                      // "PROCESSING", "COMPLETED" or "FAILED"
    std::optional<QString> errorMessage; // only when the body had error_message
    std::chrono::steady_clock::time_point arrival;
};

// A logbook on a loopback port for one account, answering as the real one
// does: the radio's status, its pending commands and the reports on them, the
// QSO upload and the key check, so that the whole program can run against it.
//
//   POST /CALL/index.php/api/radio                                -> 200 {"status":"success"}
//   GET  /CALL/index.php/api/radio_commands_pending_by_name/KEY/NAME -> the PENDING commands for NAME
//   POST /CALL/index.php/api/radio_commands/update_status/KEY      -> 200 {"status":"success","updated":true}
//                                                                    (400 bad status, 404 unknown id)
//   POST /CALL/index.php/api/qso                                   -> 201 {"status":"created"}, then closes
//   GET  /CALL/index.php/api/auth/KEY                              -> <auth><status>ok</status></auth>, then
//                                                                    closes ("invalid" for another key)
//
// A wrong key is 401 {"status":"failed","reason":"missing api key"}; any other
// path or callsign is 404. The radio answers keep their connection open.
// Only what was answered with 2xx is recorded as a status, report or QSO;
// requests() has every request byte for byte.
//
// Every public member is thread-safe. The destructor stops the server first.
class FakeRadioLogbook {
public:
    using Clock = std::chrono::steady_clock;

    // Throws std::system_error when the loopback address can't be bound. With
    // an identity it speaks TLS only.
    explicit FakeRadioLogbook(RadioLogbookAccount account = {}, std::optional<TestIdentity> tls = std::nullopt,
                              LoopbackHttpServer::Family family = LoopbackHttpServer::Family::V4);
    ~FakeRadioLogbook();
    FakeRadioLogbook(const FakeRadioLogbook&) = delete;
    FakeRadioLogbook& operator=(const FakeRadioLogbook&) = delete;

    const RadioLogbookAccount& account() const { return m_account; }
    // What the Servidor setting holds to reach it: "127.0.0.1:port", with
    // "https://" before it over TLS.
    QString servidor() const;
    unsigned short port() const { return m_server.port(); }

    // Queues a PENDING command for the account's radio and returns its id.
    // Ids are 1, 2, ... sent as numbers, unless fields hold an "id" (sent as
    // it is; its text is returned). Every field goes out as given, string or
    // number: "frequency", "mode", "vfo", "power", and any other.
    QString queueCommand(const QString& type, const QJsonObject& fields = {});
    // "PENDING", or the last status reported on it; empty for an unknown id.
    QString commandStatus(const QString& id) const;

    std::vector<PostedRadioStatus> statuses() const;
    std::vector<CommandReport> reports() const; // in the order they came
    std::vector<QJsonObject> qsos() const;      // the QSO bodies as parsed
    std::size_t pendingQueries() const;         // pending-command lists answered
    // True once at least n were recorded; false when the timeout passes first.
    bool waitForStatuses(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForReports(std::size_t n, std::chrono::milliseconds timeout) const;
    bool waitForQsos(std::size_t n, std::chrono::milliseconds timeout) const;

    // The three radio endpoints answer `status` with
    // {"status":"failed","reason":"..."} until recover(), or for `duration`.
    // The QSO upload and the key check go on working.
    void fail(int status = 500);
    void failFor(std::chrono::milliseconds duration, int status = 500);
    void recover();

    std::vector<RecordedRequest> requests() const { return m_server.requests(); }
    std::size_t connectionCount() const { return m_server.connectionCount(); }

private:
    struct Command {
        QString id;
        QJsonObject json; // as listed, without its status
        QString status;
    };

    ScriptedAnswer answer(const RecordedRequest& request);
    ScriptedAnswer radioStatus(const RecordedRequest& request);
    ScriptedAnswer pending(const std::string& keyAndName);
    ScriptedAnswer report(const std::string& key, const RecordedRequest& request);
    ScriptedAnswer qso(const RecordedRequest& request);
    ScriptedAnswer keyCheck(const std::string& key) const;
    bool failing(ScriptedAnswer& failure) const; // under m_mutex
    template <class Pred> bool waitFor(std::chrono::milliseconds timeout, Pred done) const;

    const RadioLogbookAccount m_account;
    const bool m_tls;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Command> m_commands;
    qint64 m_nextId = 1;
    std::vector<PostedRadioStatus> m_statuses;
    std::vector<CommandReport> m_reports;
    std::vector<QJsonObject> m_qsos;
    std::size_t m_pendingQueries = 0;
    std::optional<int> m_failStatus;
    std::optional<Clock::time_point> m_failUntil;

    LoopbackHttpServer m_server; // last: stopped before the state its answers use goes
};

} // namespace mvkl::test
