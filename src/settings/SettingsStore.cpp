#include "settings/SettingsStore.h"

#include "settings/RegistryFile.h"
#include "settings/Scrambler.h"

namespace mvkl {

namespace {

[[noreturn]] void fail(const char* format, const QString& nombre) {
    throw RegistryError(QString::fromLatin1(format).arg(nombre).toStdString());
}

// The leading backslash marks a path from the root.
QString subKeyOf(const QString& ruta) {
    return ruta.startsWith(QLatin1Char('\\')) ? ruta.mid(1) : ruta;
}

// A string value's text: every stored unit but the terminating U+0000, so a
// scrambled key holding U+0000 comes back whole.
QString storedText(const QByteArray& data) {
    QString text(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                              (static_cast<unsigned char>(data[2 * i + 1]) << 8)));
    if (text.endsWith(QChar(u'\0')))
        text.chop(1);
    return text;
}

} // namespace

QString settingsKeyPath() {
    return QStringLiteral("\\SOFTWARE\\Telvanor\\MVKLink");
}

QString connectAtStartName() {
    return QStringLiteral("conectaralinicio");
}

QString retryName() {
    return QStringLiteral("reintentar");
}

QString multicastName() {
    return QStringLiteral("multicast");
}

QString sendDuplicatesName() {
    return QStringLiteral("duplicados");
}

SettingsStore::SettingsStore(RegistryFile& registry) : m_registry(registry) {}

void SettingsStore::leekey(const QString& ruta, const QString& nombre, QString& result) {
    const RegistryFile::OpenedKey opened = m_registry.openKey(subKeyOf(ruta));
    if (opened.status == RegistryFile::OpenStatus::CannotOpen)
        return;
    if (opened.status == RegistryFile::OpenStatus::Corrupt)
        fail("Failed to get data for '%1'", nombre);
    const std::optional<RegistryValue> value = opened.key.value(nombre);
    if (!value || value->data.isEmpty()) {
        result.clear();
        return;
    }
    if (value->type != RegSz && value->type != RegExpandSz)
        fail("Invalid data type for '%1'", nombre);
    result = storedText(value->data); // a REG_EXPAND_SZ stays unexpanded
}

void SettingsStore::grabakey(const QString& ruta, const QString& nombre, const QString& dato) {
    const auto status = m_registry.setValue(subKeyOf(ruta), nombre, RegistryValue::fromString(dato));
    // A key that can't be opened or created writes nothing and says nothing.
    if (status == RegistryFile::WriteStatus::Failed)
        fail("Failed to set data for '%1'", nombre);
}

void SettingsStore::load(const std::function<void(SettingField, const QString&)>& setField) {
    // One variable takes every read, so when the key can't be opened each
    // field gets the empty text it started with.
    QString keyes;
    for (SettingField field : kSettingOrder) {
        leekey(settingsKeyPath(), settingName(field), keyes);
        setField(field, field == SettingField::ClaveApi ? desencriptar(keyes, scrambleSeed()) : keyes);
    }
}

void SettingsStore::store(const std::function<QString(SettingField)>& field) {
    const QString encriptado = encriptar(field(SettingField::ClaveApi), scrambleSeed());
    for (SettingField each : kSettingOrder)
        grabakey(settingsKeyPath(), settingName(each), each == SettingField::ClaveApi ? encriptado : field(each));
}

bool SettingsStore::loadConnectAtStart() {
    QString stored;
    leekey(settingsKeyPath(), connectAtStartName(), stored);
    return stored == QLatin1String("1");
}

void SettingsStore::storeConnectAtStart(bool on) {
    grabakey(settingsKeyPath(), connectAtStartName(), on ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsStore::loadRetry() {
    QString stored;
    leekey(settingsKeyPath(), retryName(), stored);
    return stored != QLatin1String("0");
}

void SettingsStore::storeRetry(bool on) {
    grabakey(settingsKeyPath(), retryName(), on ? QStringLiteral("1") : QStringLiteral("0"));
}

QString SettingsStore::loadMulticast() {
    QString stored;
    leekey(settingsKeyPath(), multicastName(), stored);
    return stored;
}

void SettingsStore::storeMulticast(const QString& group) {
    grabakey(settingsKeyPath(), multicastName(), group);
}

bool SettingsStore::loadSendDuplicates() {
    QString stored;
    leekey(settingsKeyPath(), sendDuplicatesName(), stored);
    return stored == QLatin1String("1");
}

void SettingsStore::storeSendDuplicates(bool on) {
    grabakey(settingsKeyPath(), sendDuplicatesName(), on ? QStringLiteral("1") : QStringLiteral("0"));
}

RadioSetup SettingsStore::loadRadio() {
    RadioSetup radio;
    leekey(settingsKeyPath(), QStringLiteral("radio"), radio.kind);
    leekey(settingsKeyPath(), QStringLiteral("radiodireccion"), radio.address);
    leekey(settingsKeyPath(), QStringLiteral("radionombre"), radio.name);
    return radio;
}

void SettingsStore::storeRadio(const RadioSetup& radio) {
    grabakey(settingsKeyPath(), QStringLiteral("radio"), radio.kind);
    grabakey(settingsKeyPath(), QStringLiteral("radiodireccion"), radio.address);
    grabakey(settingsKeyPath(), QStringLiteral("radionombre"), radio.name);
}

} // namespace mvkl
