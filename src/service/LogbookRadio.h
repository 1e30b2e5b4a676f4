#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mvkl {

class HttpClient;

// The radio as the logbook is told it. When split, frequency and mode are the
// transmit side and rx* the receive side.
struct RadioStatus {
    std::int64_t frequencyHz = 0;
    QString mode;
    std::optional<double> powerWatts;
    std::optional<std::int64_t> rxFrequencyHz; // only when split
    QString rxMode;                            // only when split

    bool operator==(const RadioStatus&) const = default;
};

// One command the logbook's pages queued for the radio. Values the logbook
// sent as strings or numbers alike; a field it left out (or sent empty) is
// empty here.
struct RadioCommand {
    QString id;
    QString type; // "SET_FREQ", "SET_MODE", "SET_VFO", "SET_POWER", or whatever else it sent
    std::optional<std::int64_t> frequencyHz;
    QString mode;
    QString vfo;
    std::optional<double> powerWatts;

    bool operator==(const RadioCommand&) const = default;
};

// Who the radio requests are for: the same servidor, indicativo and key as the
// QSO upload, and the radio's name in the logbook.
struct RadioAccount {
    QString servidor;
    QString indicativo;
    QString claveApi;
    QString radioName;
};

enum class CommandProgress { Processing, Completed, Failed };

// The logbook's radio endpoints over the program's HTTP client: JSON bodies,
// HTTP/1.1 on a kept connection (http:// included). Every call throws
// HttpError for a failed request or a status outside 200-299 (a 401 is a key
// the logbook doesn't accept), and std::runtime_error for a 2xx answer that
// isn't the JSON expected. Any thread; the client is shared and must outlive
// this object.
class LogbookRadio {
public:
    explicit LogbookRadio(HttpClient& http);

    // POST .../index.php/api/radio
    void postStatus(const RadioAccount& account, const RadioStatus& status);
    // GET .../index.php/api/radio_commands_pending_by_name/KEY/NAME, in the order the logbook lists them.
    std::vector<RadioCommand> pendingCommands(const RadioAccount& account);
    // POST .../index.php/api/radio_commands/update_status/KEY; errorMessage is sent with Failed only.
    void reportCommand(const RadioAccount& account, const QString& commandId, CommandProgress progress,
                       const QString& errorMessage = {});

private:
    HttpClient& m_http;
};

} // namespace mvkl
