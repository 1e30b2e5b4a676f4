#include "control/UserOptions.h"

#include "control/ApplicationErrors.h"
#include "control/LinkBackend.h"
#include "control/SessionAutostart.h"
#include "settings/SettingsSource.h"

namespace mvkl {

UserOptions::UserOptions(const SettingsSource& fields, LinkBackend& link, MessageSink& messages)
    : m_fields(fields), m_link(link), m_messages(messages) {}

UserOptions::~UserOptions() = default;

void UserOptions::loadSettings(const std::function<void(SettingField, const QString&)>& setField) {
    const bool loaded = runGuarded(m_messages, [&] { m_link.loadSettings(setField); });
    // One dialog is enough for a settings file that can't be read.
    if (loaded)
        runGuarded(m_messages, [this] { m_connectAtStart = m_link.loadConnectAtStart(); });
}

void UserOptions::setAutostartEntry(std::unique_ptr<SessionAutostart> entry) {
    m_autostart = std::move(entry);
}

bool UserOptions::canStartWithSession() const {
    return m_autostart != nullptr;
}

bool UserOptions::startsWithSession() const {
    return m_autostart && m_autostart->isEnabled();
}

bool UserOptions::setStartWithSession(bool on) {
    if (!m_autostart)
        return false;
    runGuarded(m_messages, [this, on] { on ? m_autostart->enable() : m_autostart->disable(); });
    return startsWithSession();
}

bool UserOptions::connectAtStart() const {
    return m_connectAtStart;
}

bool UserOptions::setConnectAtStart(bool on) {
    if (runGuarded(m_messages, [this, on] { m_link.storeConnectAtStart(on); }))
        m_connectAtStart = on;
    return m_connectAtStart;
}

bool UserOptions::retryUnsent() const {
    return m_link.retryUnsent();
}

void UserOptions::setRetryUnsent(bool on) {
    m_link.setRetryUnsent(on);
}

QString UserOptions::multicastGroup() const {
    return m_link.multicastGroup();
}

void UserOptions::setMulticastGroup(const QString& group) {
    m_link.setMulticastGroup(group);
}

bool UserOptions::sendDuplicates() const {
    return m_link.sendDuplicates();
}

void UserOptions::setSendDuplicates(bool on) {
    m_link.setSendDuplicates(on);
}

bool UserOptions::connectsAtStart() const {
    return m_connectAtStart && settingsComplete(m_fields);
}

} // namespace mvkl
