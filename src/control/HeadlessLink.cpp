#include "control/HeadlessLink.h"

#include "control/ConnectCommand.h"
#include "control/KeyCheckBackoff.h"
#include "control/LinkServices.h"
#include "service/BalloonSink.h"
#include "service/BodyCopySink.h"
#include "settings/SettingsStore.h"
#include "text/IntegerText.h"

#include <QMetaObject>

#include <mutex>

namespace mvkl {

namespace {

const SettingField kRequired[] = {SettingField::Servidor, SettingField::Indicativo, SettingField::ClaveApi,
                                  SettingField::Operador, SettingField::Profile,    SettingField::Puerto};

QString text(const SettingTexts& texts, SettingField field) {
    return texts[static_cast<std::size_t>(field)];
}

} // namespace

// Balloons and the body copy are the window's; here the activity list tells
// what happened.
struct HeadlessLink::Sinks : BodyCopySink, BalloonSink {
    void setBodyCopy(const QString&) override {}
    void showBalloon(const QString&) override {}
};

// Shared with the activity callback, which may still run on another thread
// while the link goes away.
struct HeadlessLink::Relay {
    std::mutex mutex;
    HeadlessLink* link = nullptr;
    bool queued = false;
};

HeadlessLink::HeadlessLink(const QString& registryPath, const QString& outboxPath, Writer writer, QObject* parent)
    : QObject(parent), m_sinks(std::make_unique<Sinks>()),
      m_link(std::make_unique<LinkServices>(m_settings, *m_sinks, *m_sinks, registryPath, outboxPath)),
      m_writer(std::move(writer)), m_relay(std::make_shared<Relay>()) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &HeadlessLink::startCheck);

    const std::size_t waiting = m_journal.remember(m_link->activity()->entries());
    if (waiting > 0)
        write(JournalLevel::Info, QStringLiteral("%1 QSO pendientes de una sesión anterior").arg(waiting));
    m_relay->link = this;
    m_link->activity()->setChangedCallback([relay = m_relay] {
        std::lock_guard lock(relay->mutex);
        if (relay->link == nullptr || relay->queued)
            return;
        relay->queued = true;
        HeadlessLink* link = relay->link;
        QMetaObject::invokeMethod(
            link, [link] { link->activityChanged(); }, Qt::QueuedConnection);
    });
}

HeadlessLink::~HeadlessLink() {
    m_stopping = true;
    m_retry.stop();
    if (m_check.joinable()) {
        m_link->shutDown(); // a key check under way ends now
        m_check.join();
    }
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->link = nullptr;
    }
    m_link->activity()->setChangedCallback({});
}

void HeadlessLink::write(JournalLevel level, const QString& text) {
    QString shown = text;
    for (const QString& key : m_keys)
        shown = withoutKey(shown, key);
    m_writer(journalLine({level, shown}));
}

int HeadlessLink::loadSettings(SettingTexts& texts) {
    try {
        m_link->loadSettings(
            [&texts](SettingField field, const QString& value) { texts[static_cast<std::size_t>(field)] = value; });
    } catch (const RegistryError& e) {
        write(JournalLevel::Error, QStringLiteral("No se pueden leer los ajustes: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    QStringList missing;
    for (SettingField field : kRequired)
        if (text(texts, field).isEmpty())
            missing << settingName(field);
    if (!missing.isEmpty()) {
        write(JournalLevel::Error,
              QStringLiteral("Faltan ajustes: %1 (mvkld set NOMBRE VALOR)").arg(missing.join(QStringLiteral(", "))));
        return 2;
    }
    int port = 0;
    try {
        port = textToInt32(text(texts, SettingField::Puerto));
    } catch (const ConversionError&) {
    }
    if (port < 1 || port > 65535) {
        write(JournalLevel::Error,
              portRangeMessage() + QStringLiteral(" (puerto=") + text(texts, SettingField::Puerto) + QLatin1Char(')'));
        return 2;
    }
    return 0;
}

void HeadlessLink::apply(const SettingTexts& texts) {
    for (SettingField field : kSettingOrder)
        m_settings.setText(field, text(texts, field));
    const QString key = text(texts, SettingField::ClaveApi);
    if (!key.isEmpty() && !m_keys.contains(key))
        m_keys << key;
}

bool HeadlessLink::listen(quint16 port) {
    try {
        m_link->startListener(port);
    } catch (const std::exception& e) {
        write(
            JournalLevel::Error,
            QStringLiteral("No se puede escuchar en el puerto UDP %1: %2").arg(port).arg(QString::fromUtf8(e.what())));
        return false;
    }
    write(JournalLevel::Info, QStringLiteral("Escuchando en el puerto UDP %1").arg(port));
    return true;
}

int HeadlessLink::start() {
    SettingTexts texts;
    if (const int status = loadSettings(texts); status != 0)
        return status;
    apply(texts);
    if (!listen(static_cast<quint16>(textToInt32(text(texts, SettingField::Puerto)))))
        return 1;
    // Opened once: the key check thread is its only user from here on.
    m_link->openDocument();
    checkKey();
    return 0;
}

void HeadlessLink::reload() {
    if (m_stopping)
        return;
    write(JournalLevel::Info, QStringLiteral("Releyendo los ajustes"));
    const SettingTexts before = m_settings.texts();
    const bool retryBefore = m_link->retryUnsent();
    SettingTexts texts;
    if (loadSettings(texts) != 0) {
        m_link->setRetryUnsent(retryBefore);
        write(JournalLevel::Warning, QStringLiteral("Ajustes nuevos no aplicados: sigue con los anteriores"));
        return;
    }
    apply(texts);
    const auto port = static_cast<quint16>(textToInt32(text(texts, SettingField::Puerto)));
    if (!m_link->listenerRunning() || m_link->listenerPort() != port) {
        const quint16 oldPort = m_link->listenerPort();
        m_link->stopListener();
        if (!listen(port)) {
            apply(before);
            m_link->setRetryUnsent(retryBefore);
            write(JournalLevel::Warning, QStringLiteral("Ajustes nuevos no aplicados: sigue con los anteriores"));
            if (!listen(oldPort))
                return;
        }
    } else {
        m_link->restartRadio(); // with the settings just read
    }
    checkKey();
}

void HeadlessLink::stop() {
    if (m_stopping)
        return;
    m_stopping = true;
    m_retry.stop();
    m_link->shutDown();
    joinCheck();
    m_link->closeDocument();
    activityChanged();
    const std::size_t waiting = m_link->activity()->outboxSize();
    write(JournalLevel::Info,
          waiting == 0 ? QStringLiteral("Parado") : QStringLiteral("Parado; %1 QSO pendientes guardados").arg(waiting));
}

quint16 HeadlessLink::port() const {
    return m_link->listenerRunning() ? m_link->listenerPort() : 0;
}

void HeadlessLink::checkKey() {
    ++m_generation;
    m_failures = 0;
    m_retry.stop();
    // A check of the older settings under way is run again when it ends.
    if (!m_checking)
        startCheck();
}

void HeadlessLink::startCheck() {
    joinCheck();
    m_checking = true;
    const SettingTexts texts = m_settings.texts();
    const quint64 generation = m_generation;
    m_check = std::thread([this, texts, generation] {
        Check check;
        check.generation = generation;
        try {
            check.answer = m_link->conecta(text(texts, SettingField::Servidor), text(texts, SettingField::Indicativo),
                                           text(texts, SettingField::ClaveApi));
            check.unreachable = m_link->keyCheckUnreachable();
        } catch (const std::exception& e) {
            check.error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, check] { checked(check); }, Qt::QueuedConnection);
    });
}

void HeadlessLink::checked(const Check& check) {
    joinCheck();
    m_checking = false;
    if (m_stopping)
        return;
    if (check.generation != m_generation) {
        startCheck();
        return;
    }
    activityChanged(); // the check's own line first
    if (!check.error.isEmpty())
        return; // listed as an answer that could not be read; the listener goes on
    if (check.answer == QByteArrayLiteral("ok")) {
        m_failures = 0;
        write(JournalLevel::Info, connectedBalloonText());
        return;
    }
    if (check.unreachable) {
        const auto wait = keyCheckWait(++m_failures);
        write(JournalLevel::Info, QStringLiteral("Nuevo intento de conexión en %1 s").arg(wait.count()));
        m_retry.start(wait);
        return;
    }
    write(JournalLevel::Error, refusedKeyMessage(check.answer));
}

void HeadlessLink::activityChanged() {
    {
        // Cleared before the read, so that a change during it posts again.
        std::lock_guard lock(m_relay->mutex);
        m_relay->queued = false;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const JournalEntry& entry : m_journal.changes(m_link->activity()->entries(), now))
        write(entry.level, entry.text);
}

void HeadlessLink::joinCheck() {
    if (m_check.joinable())
        m_check.join();
}

} // namespace mvkl
