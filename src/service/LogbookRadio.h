#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace mvkl {

class HttpClient;

// The radio as the logbook is told it. Split is rxFrequencyHz set: frequency
// and mode are then the transmit side and rx* the receive side.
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

// The logbook's radio endpoints: JSON bodies (Content-Type application/json),
// HTTP/1.1 on a kept connection (http:// included; HttpClient::postKept).
// Every call throws HttpError for a failed request or a status outside
// 200-299 (a 401 is a key the logbook doesn't accept), and std::runtime_error,
// with a short Spanish reason, for a 2xx answer that isn't the JSON expected
// or whose status isn't "success". Any thread; calls may run side by side.
// The client must outlive this object and should be the radio's own: the
// constructor sets its content type, which would otherwise change what the
// QSO upload's key check sends.
class LogbookRadio {
public:
    explicit LogbookRadio(HttpClient& http);

    // POST .../index.php/api/radio. Frequencies in whole hertz and power in
    // watts (to 0.1 W) go as JSON numbers; power is left out when unknown (or
    // not a finite number of at least 0), frequency_rx only when split, and
    // mode_rx only when split and known.
    void postStatus(const RadioAccount& account, const RadioStatus& status);
    // GET .../index.php/api/radio_commands_pending_by_name/KEY/NAME (each
    // percent-encoded), in the order the logbook lists them. A command without
    // an id is left out; a value that can't be read is left empty.
    std::vector<RadioCommand> pendingCommands(const RadioAccount& account);
    // POST .../index.php/api/radio_commands/update_status/KEY (percent-encoded);
    // errorMessage is sent with Failed only. An id of digits goes as a number.
    void reportCommand(const RadioAccount& account, const QString& commandId, CommandProgress progress,
                       const QString& errorMessage = {});

private:
    HttpClient& m_http;
};

} // namespace mvkl
