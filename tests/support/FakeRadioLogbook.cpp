#include "support/FakeRadioLogbook.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace mvkl::test {

namespace {

const std::string kApi = "/index.php/api/";

ScriptedAnswer json(int status, const QJsonObject& body, bool closeAfter = false) {
    return ScriptedAnswer{.bytes = httpAnswer(status, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                                              "Content-Type: application/json; charset=utf-8\r\n"),
                          .closeAfter = closeAfter};
}

ScriptedAnswer failed(int status, const char* reason) {
    return json(status, {{"status", "failed"}, {"reason", reason}});
}

ScriptedAnswer wrongKey() {
    return failed(401, "missing api key");
}

std::optional<QJsonObject> bodyObject(const RecordedRequest& request) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body));
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// A value sent as a string or a number, as text.
QString textOf(const QJsonValue& value) {
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        constexpr qint64 kNotWhole = std::numeric_limits<qint64>::min();
        const qint64 whole = value.toInteger(kNotWhole);
        return whole != kNotWhole ? QString::number(whole) : QString::number(value.toDouble());
    }
    return {};
}

QString timestamp(qint64 secondsFromNow) {
    return QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

FakeRadioLogbook::FakeRadioLogbook(RadioLogbookAccount account, std::optional<TestIdentity> tls,
                                   LoopbackHttpServer::Family family)
    : m_account(std::move(account)), m_tls(tls.has_value()),
      m_server(family, std::move(tls), 0, [this](const RecordedRequest& request) { return answer(request); }) {}

FakeRadioLogbook::~FakeRadioLogbook() {
    m_server.stop();
}

QString FakeRadioLogbook::servidor() const {
    return QString::fromLatin1(m_tls ? "https://" : "") + QString::fromStdString(m_server.hostPort());
}

QString FakeRadioLogbook::queueCommand(const QString& type, const QJsonObject& fields) {
    std::lock_guard lock(m_mutex);
    Command command;
    command.json = fields;
    if (!fields.contains(QLatin1String("id")))
        command.json.insert(QLatin1String("id"), m_nextId++);
    command.id = textOf(command.json.value(QLatin1String("id")));
    command.json.insert(QLatin1String("radio_name"), m_account.radioName);
    command.json.insert(QLatin1String("command_type"), type);
    command.json.insert(QLatin1String("created_at"), timestamp(0));
    command.json.insert(QLatin1String("expires_at"), timestamp(300));
    command.status = QStringLiteral("PENDING");
    m_commands.push_back(command);
    return command.id;
}

QString FakeRadioLogbook::commandStatus(const QString& id) const {
    std::lock_guard lock(m_mutex);
    for (const Command& command : m_commands) {
        if (command.id == id)
            return command.status;
    }
    return {};
}

std::vector<PostedRadioStatus> FakeRadioLogbook::statuses() const {
    std::lock_guard lock(m_mutex);
    return m_statuses;
}

std::vector<CommandReport> FakeRadioLogbook::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

std::vector<QJsonObject> FakeRadioLogbook::qsos() const {
    std::lock_guard lock(m_mutex);
    return m_qsos;
}

std::size_t FakeRadioLogbook::pendingQueries() const {
    std::lock_guard lock(m_mutex);
    return m_pendingQueries;
}

template <class Pred> bool FakeRadioLogbook::waitFor(std::chrono::milliseconds timeout, Pred done) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, done);
}

bool FakeRadioLogbook::waitForStatuses(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_statuses.size() >= n; });
}

bool FakeRadioLogbook::waitForReports(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_reports.size() >= n; });
}

bool FakeRadioLogbook::waitForQsos(std::size_t n, std::chrono::milliseconds timeout) const {
    return waitFor(timeout, [&] { return m_qsos.size() >= n; });
}

void FakeRadioLogbook::fail(int status) {
    std::lock_guard lock(m_mutex);
    m_failStatus = status;
    m_failUntil.reset();
}

void FakeRadioLogbook::failFor(std::chrono::milliseconds duration, int status) {
    std::lock_guard lock(m_mutex);
    m_failStatus = status;
    m_failUntil = Clock::now() + duration;
}

void FakeRadioLogbook::recover() {
    std::lock_guard lock(m_mutex);
    m_failStatus.reset();
    m_failUntil.reset();
}

bool FakeRadioLogbook::failing(ScriptedAnswer& failure) const {
    if (!m_failStatus || (m_failUntil && Clock::now() >= *m_failUntil))
        return false;
    failure = failed(*m_failStatus, "fallo simulado");
    return true;
}

// Runs on the server's thread.
ScriptedAnswer FakeRadioLogbook::answer(const RecordedRequest& request) {
    const std::string prefix = '/' + m_account.indicativo.toStdString() + kApi;
    if (!request.target.starts_with(prefix))
        return failed(404, "not found");
    const std::string route = request.target.substr(prefix.size());
    const bool post = request.method == "POST";
    const bool get = request.method == "GET";

    const std::string pendingRoute = "radio_commands_pending_by_name/";
    const std::string reportRoute = "radio_commands/update_status/";
    const std::string authRoute = "auth/";
    if (post && route == "qso")
        return qso(request);
    if (get && route.starts_with(authRoute))
        return keyCheck(route.substr(authRoute.size()));

    const bool radio = (post && route == "radio") || (get && route.starts_with(pendingRoute)) ||
                       (post && route.starts_with(reportRoute));
    if (!radio)
        return failed(404, "not found");
    {
        std::lock_guard lock(m_mutex);
        ScriptedAnswer failure;
        if (failing(failure))
            return failure;
    }
    if (route == "radio")
        return radioStatus(request);
    if (route.starts_with(pendingRoute))
        return pending(route.substr(pendingRoute.size()));
    return report(route.substr(reportRoute.size()), request);
}

ScriptedAnswer FakeRadioLogbook::radioStatus(const RecordedRequest& request) {
    const auto body = bodyObject(request);
    if (!body)
        return failed(400, "invalid json");
    if (body->value(QLatin1String("key")).toString() != m_account.claveApi)
        return wrongKey();
    {
        std::lock_guard lock(m_mutex);
        m_statuses.push_back({*body, Clock::now()});
    }
    m_changed.notify_all();
    return json(200, {{"status", "success"}});
}

ScriptedAnswer FakeRadioLogbook::pending(const std::string& keyAndName) {
    // Both segments arrive percent-encoded; a slash of their own would make a third.
    const QStringList segments = QString::fromStdString(keyAndName).split(u'/');
    if (segments.size() != 2)
        return failed(404, "not found");
    const QString key = QUrl::fromPercentEncoding(segments[0].toLatin1());
    const QString name = QUrl::fromPercentEncoding(segments[1].toLatin1());
    if (key != m_account.claveApi)
        return wrongKey();
    QJsonArray list;
    {
        std::lock_guard lock(m_mutex);
        ++m_pendingQueries;
        if (name == m_account.radioName) {
            for (const Command& command : m_commands) {
                if (command.status != QLatin1String("PENDING"))
                    continue;
                QJsonObject listed = command.json;
                listed.insert(QLatin1String("status"), command.status);
                list.append(listed);
            }
        }
    }
    m_changed.notify_all();
    return json(200, {{"status", "success"}, {"radio_name", name}, {"commands", list}, {"count", list.size()}});
}

ScriptedAnswer FakeRadioLogbook::report(const std::string& key, const RecordedRequest& request) {
    if (QUrl::fromPercentEncoding(QByteArray::fromStdString(key)) != m_account.claveApi)
        return wrongKey();
    const auto body = bodyObject(request);
    if (!body || !body->contains(QLatin1String("command_id")) || !body->contains(QLatin1String("status")))
        return failed(400, "missing command_id or status");
    CommandReport report;
    report.sentId = body->value(QLatin1String("command_id"));
    report.commandId = textOf(report.sentId);
    report.status = body->value(QLatin1String("status")).toString();
    if (body->contains(QLatin1String("error_message")))
        report.errorMessage = body->value(QLatin1String("error_message")).toString();
    if (report.status != QLatin1String("PROCESSING") && report.status != QLatin1String("COMPLETED") &&
        report.status != QLatin1String("FAILED"))
        return failed(400, "invalid status");
    {
        std::lock_guard lock(m_mutex);
        auto command = std::find_if(m_commands.begin(), m_commands.end(),
                                    [&](const Command& c) { return c.id == report.commandId; });
        if (command == m_commands.end())
            return failed(404, "command not found");
        command->status = report.status;
        report.arrival = Clock::now();
        m_reports.push_back(report);
    }
    m_changed.notify_all();
    return json(200, {{"status", "success"}, {"updated", true}});
}

ScriptedAnswer FakeRadioLogbook::qso(const RecordedRequest& request) {
    const auto body = bodyObject(request);
    if (!body)
        return failed(400, "invalid json");
    if (body->value(QLatin1String("key")).toString() != m_account.claveApi)
        return wrongKey();
    {
        std::lock_guard lock(m_mutex);
        m_qsos.push_back(*body);
    }
    m_changed.notify_all();
    return json(201, {{"status", "created"}}, true);
}

ScriptedAnswer FakeRadioLogbook::keyCheck(const std::string& key) const {
    const std::string status = key == m_account.claveApi.toStdString() ? "ok" : "invalid";
    return ScriptedAnswer{.bytes = httpAnswer(200, "<auth><status>" + status + "</status></auth>",
                                              "Content-Type: text/xml; charset=utf-8\r\n"),
                          .closeAfter = true};
}

} // namespace mvkl::test
