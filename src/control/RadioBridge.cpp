#include "control/RadioBridge.h"

#include "control/RadioNotes.h"
#include "outbox/OutboxClock.h"
#include "rig/RigModes.h"
#include "service/FailureReason.h"
#include "service/HttpError.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace mvkl {

namespace {

using std::chrono::milliseconds;

milliseconds doubled(milliseconds wait, milliseconds first) {
    return wait.count() == 0 ? first : std::min<milliseconds>(wait * 2, RadioBridge::kLongestWait);
}

QString withValue(const RadioCommand& command) {
    if (command.type == QStringLiteral("SET_FREQ") && command.frequencyHz)
        return command.type + QLatin1Char(' ') + QString::number(*command.frequencyHz);
    if (command.type == QStringLiteral("SET_MODE"))
        return command.type + QLatin1Char(' ') + command.mode;
    if (command.type == QStringLiteral("SET_VFO"))
        return command.type + QLatin1Char(' ') + command.vfo;
    if (command.type == QStringLiteral("SET_POWER") && command.powerWatts)
        return command.type + QLatin1Char(' ') + QString::number(*command.powerWatts) + QStringLiteral(" W");
    return command.type;
}

// A command's value missing or unusable.
class BadCommand : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The radio's requests may go twice: a status or a report sent again changes
// nothing. So one that met a kept connection the logbook had just closed goes
// once more on a new one.
template <class Call> void againIfClosedUnderIt(Call call) {
    try {
        call();
    } catch (const HttpError& error) {
        if (error.kind() != HttpError::Kind::BrokenBeforeAnswer)
            throw;
        call();
    }
}

QString vfoOf(const QString& given) {
    const QString vfo = given.trimmed().toUpper();
    if (vfo == QStringLiteral("A") || vfo == QStringLiteral("VFOA"))
        return QStringLiteral("VFOA");
    if (vfo == QStringLiteral("B") || vfo == QStringLiteral("VFOB"))
        return QStringLiteral("VFOB");
    throw BadCommand(("VFO desconocido: " + given).toStdString());
}

} // namespace

RadioStatus radioStatusOf(const RigReading& reading) {
    RadioStatus status;
    if (reading.split) {
        status.frequencyHz = reading.txFrequencyHz;
        status.mode = logbookModeOf(reading.txMode.isEmpty() ? reading.mode : reading.txMode);
        status.rxFrequencyHz = reading.frequencyHz;
        status.rxMode = logbookModeOf(reading.mode);
    } else {
        status.frequencyHz = reading.frequencyHz;
        status.mode = logbookModeOf(reading.mode);
    }
    if (reading.powerWatts && std::isfinite(*reading.powerWatts))
        status.powerWatts = std::round(*reading.powerWatts * 10.0) / 10.0;
    return status;
}

QString rigLine(const RigReading& reading) {
    QString mhz = QString::number(static_cast<double>(reading.frequencyHz) / 1e6, 'f', 6);
    while (mhz.endsWith(QLatin1Char('0')) && mhz.indexOf(QLatin1Char('.')) < mhz.size() - 4)
        mhz.chop(1);
    mhz.replace(QLatin1Char('.'), QLatin1Char(','));
    QString line = mhz + QStringLiteral(" MHz");
    if (!reading.mode.isEmpty())
        line += QLatin1Char(' ') + reading.mode;
    return line;
}

RadioBridge::RadioBridge(std::unique_ptr<Rig> rig, LogbookRadio& logbook, RadioAccount account, RadioNotes& notes,
                         const OutboxClock& clock, std::function<void()> httpAbandon, std::function<void()> httpReopen)
    : m_rig(std::move(rig)), m_logbook(logbook), m_account(std::move(account)), m_notes(notes), m_clock(clock),
      m_httpAbandon(std::move(httpAbandon)), m_httpReopen(std::move(httpReopen)) {}

RadioBridge::~RadioBridge() {
    stop();
}

void RadioBridge::setChangedCallback(std::function<void()> changed) {
    m_changed = std::move(changed);
}

void RadioBridge::start() {
    if (m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
        m_state = {};
        m_state.running = true;
    }
    const TimePoint now = m_clock.now();
    m_nextRigPoll = now;
    m_nextCommandAsk = now;
    m_logbookRetryAt = now;
    m_rigWait = m_logbookWait = milliseconds(0);
    m_postDue = false;
    m_firstAsk = true;
    m_rigFailure.clear();
    m_logbookFailure.clear();
    m_handled.clear();
    m_thread = std::thread([this] { run(); });
}

void RadioBridge::stop() {
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_httpAbandon)
        m_httpAbandon();
    m_thread.join();
    if (m_httpReopen)
        m_httpReopen();
    m_rig->disconnect();
    {
        std::lock_guard lock(m_mutex);
        m_state.running = false;
    }
}

RadioBridgeState RadioBridge::state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
}

void RadioBridge::run() {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // One wake-up serves both polls when they fall due together.
            const TimePoint next = std::min(m_nextRigPoll, std::max(m_nextCommandAsk, m_logbookRetryAt));
            m_clock.waitUntil(m_wake, lock, next, [this] { return m_stopping; });
            if (m_stopping)
                return;
        }
        const TimePoint now = m_clock.now();
        if (now >= m_nextRigPoll)
            pollRig(now);
        // An ask due a moment after the rig's poll goes with it: one wake-up for both.
        if (now + kBeatSlack >= m_nextCommandAsk && now >= m_logbookRetryAt)
            askForCommands(now);
    }
}

void RadioBridge::pollRig(TimePoint now) {
    // The next poll keeps the one-second beat, whatever the read took; one
    // that fell behind starts a new beat.
    m_nextRigPoll += kRigPoll;
    if (m_nextRigPoll <= now)
        m_nextRigPoll = now + kRigPoll;
    try {
        const RigReading reading = m_rig->read();
        const bool wasDown = !m_rigFailure.isEmpty();
        {
            std::lock_guard lock(m_mutex);
            m_state.reading = reading;
            m_state.rigProblem.clear();
        }
        m_rigWait = milliseconds(0);
        if (wasDown) {
            m_rigFailure.clear();
            m_postDue = true;
            m_notes.radioNote(RadioNotes::What::Back, m_account.radioName,
                              QStringLiteral("la radio responde de nuevo"));
        }
        changed();
        postIfDue(now, false);
    } catch (const RigError& error) {
        rigFailed(error, now);
    }
}

void RadioBridge::rigFailed(const RigError& error, TimePoint now) {
    m_rig->disconnect();
    m_rigWait = doubled(m_rigWait, kRigPoll);
    m_nextRigPoll = now + m_rigWait;
    const QString reason = QString::fromUtf8(error.what());
    {
        std::lock_guard lock(m_mutex);
        m_state.reading.reset();
        m_state.rigProblem = reason;
    }
    if (reason != m_rigFailure) {
        m_rigFailure = reason;
        m_notes.radioNote(RadioNotes::What::Unavailable, m_account.radioName,
                          QStringLiteral("radio no disponible: ") + reason);
    }
    changed();
}

void RadioBridge::postIfDue(TimePoint now, bool force) {
    std::optional<RadioStatus> status;
    std::optional<RadioStatus> posted;
    {
        std::lock_guard lock(m_mutex);
        if (m_state.reading)
            status = radioStatusOf(*m_state.reading);
        posted = m_state.posted;
    }
    if (!status || now < m_logbookRetryAt)
        return;
    const bool changedSincePost = !posted || *posted != *status;
    const bool keepAlive = now - m_lastPostAt >= kKeepAlive;
    // Polls keep a one-second beat, give or take the time a wake-up comes
    // late: the next beat's post is never held back by that.
    const bool paced = now - m_lastPostAt >= milliseconds(kRigPoll) * 9 / 10;
    if (!force && !m_postDue && !keepAlive && !(changedSincePost && paced))
        return;
    if (!askLogbook(now, [&] { againIfClosedUnderIt([&] { m_logbook.postStatus(m_account, *status); }); }))
        return;
    m_lastPostAt = now;
    m_postDue = false;
    {
        std::lock_guard lock(m_mutex);
        m_state.posted = status;
        m_state.postedAt = m_clock.utcNow();
    }
    changed();
}

void RadioBridge::askForCommands(TimePoint now) {
    m_nextCommandAsk = now + kCommandPoll;
    std::vector<RadioCommand> commands;
    if (!askLogbook(now, [&] { commands = m_logbook.pendingCommands(m_account); }))
        return;
    const bool stale = m_firstAsk;
    m_firstAsk = false;
    bool ran = false;
    for (const RadioCommand& command : commands) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        if (stale) {
            m_handled.insert(command.id);
            report(command, CommandProgress::Failed, QStringLiteral("pendiente antes de conectar"));
            continue;
        }
        if (m_handled.count(command.id) > 0)
            continue; // its report was lost; it ran already
        m_handled.insert(command.id);
        ran = runCommand(command) || ran;
    }
    if (ran) {
        // The logbook learns the new status at once, not at the next beat.
        try {
            const RigReading reading = m_rig->read();
            std::lock_guard lock(m_mutex);
            m_state.reading = reading;
        } catch (const RigError& error) {
            rigFailed(error, m_clock.now());
            return;
        }
        changed();
        postIfDue(m_clock.now(), true);
    }
}

bool RadioBridge::runCommand(const RadioCommand& command) {
    const QString name = withValue(command);
    static const QStringList known = {QStringLiteral("SET_FREQ"), QStringLiteral("SET_MODE"), QStringLiteral("SET_VFO"),
                                      QStringLiteral("SET_POWER")};
    if (!known.contains(command.type)) {
        const QString why = QStringLiteral("orden desconocida: ") + command.type;
        report(command, CommandProgress::Failed, why);
        m_notes.radioNote(RadioNotes::What::CommandFailed, m_account.radioName, why);
        return false;
    }
    if (!m_rigFailure.isEmpty()) {
        const QString why = QStringLiteral("radio no disponible: ") + m_rigFailure;
        report(command, CommandProgress::Failed, why);
        m_notes.radioNote(RadioNotes::What::CommandFailed, m_account.radioName, name + QStringLiteral(": ") + why);
        return false;
    }
    report(command, CommandProgress::Processing);
    try {
        setRig(command);
    } catch (const RigError& error) {
        const QString why =
            (error.kind() == RigError::Kind::Unreachable ? QStringLiteral("radio no disponible: ") : QString()) +
            QString::fromUtf8(error.what());
        report(command, CommandProgress::Failed, why);
        m_notes.radioNote(RadioNotes::What::CommandFailed, m_account.radioName, name + QStringLiteral(": ") + why);
        if (error.kind() == RigError::Kind::Unreachable) {
            rigFailed(error, m_clock.now());
            return false;
        }
        return true;
    } catch (const BadCommand& error) {
        const QString why = QString::fromUtf8(error.what());
        report(command, CommandProgress::Failed, why);
        m_notes.radioNote(RadioNotes::What::CommandFailed, m_account.radioName, name + QStringLiteral(": ") + why);
        return false;
    }
    report(command, CommandProgress::Completed);
    m_notes.radioNote(RadioNotes::What::CommandDone, m_account.radioName, name);
    return true;
}

void RadioBridge::setRig(const RadioCommand& command) {
    const auto missing = [](const char* field) { return BadCommand(std::string("orden incompleta: falta ") + field); };
    if (command.type == QStringLiteral("SET_FREQ")) {
        if (!command.frequencyHz || *command.frequencyHz <= 0)
            throw missing("frequency");
        m_rig->setFrequency(*command.frequencyHz);
        std::lock_guard lock(m_mutex);
        if (m_state.reading)
            m_state.reading->frequencyHz = *command.frequencyHz; // for a SET_MODE right after it
    } else if (command.type == QStringLiteral("SET_MODE")) {
        if (command.mode.trimmed().isEmpty())
            throw missing("mode");
        std::int64_t hz = 0;
        {
            std::lock_guard lock(m_mutex);
            hz = m_state.reading ? m_state.reading->frequencyHz : 0;
        }
        const QString mode = rigModeFor(command.mode, hz);
        try {
            m_rig->setMode(mode);
        } catch (const RigError& error) {
            // A rig without data modes takes the digital ones in USB.
            if (mode != QStringLiteral("PKTUSB") || error.kind() != RigError::Kind::Refused)
                throw;
            m_rig->setMode(QStringLiteral("USB"));
        }
    } else if (command.type == QStringLiteral("SET_VFO")) {
        m_rig->setVfo(vfoOf(command.vfo));
    } else if (command.type == QStringLiteral("SET_POWER")) {
        if (!command.powerWatts || *command.powerWatts < 0)
            throw missing("power");
        m_rig->setPower(*command.powerWatts);
    }
}

void RadioBridge::report(const RadioCommand& command, CommandProgress progress, const QString& message) {
    askLogbook(m_clock.now(), [&] {
        againIfClosedUnderIt([&] { m_logbook.reportCommand(m_account, command.id, progress, message); });
    });
}

bool RadioBridge::askLogbook(TimePoint now, const std::function<void()>& call) {
    try {
        call();
    } catch (const HttpError& error) {
        logbookFailed(failureReason(error).text, now);
        return false;
    } catch (const std::exception& error) {
        logbookFailed(QString::fromUtf8(error.what()), now);
        return false;
    }
    logbookAnswered();
    return true;
}

void RadioBridge::logbookFailed(const QString& reason, TimePoint now) {
    m_logbookWait = doubled(m_logbookWait, kCommandPoll);
    m_logbookRetryAt = now + m_logbookWait;
    if (reason != m_logbookFailure) {
        m_logbookFailure = reason;
        m_notes.radioNote(RadioNotes::What::Unavailable, m_account.radioName, QStringLiteral("logbook: ") + reason);
    }
}

void RadioBridge::logbookAnswered() {
    m_logbookWait = milliseconds(0);
    m_logbookFailure.clear();
}

void RadioBridge::changed() {
    if (m_changed)
        m_changed();
}

} // namespace mvkl
