#include "control/HeadlessCommands.h"

#include "control/ConnectCommand.h"
#include "control/JournalLine.h"
#include "control/SettingAssignment.h"
#include "service/FailureReason.h"
#include "service/HttpClient.h"
#include "service/KeyCheck.h"
#include "service/XmlDocument.h"
#include "settings/RegistryFile.h"
#include "settings/Scrambler.h"
#include "settings/SettingsSource.h"
#include "settings/SettingsStore.h"
#include "text/CodePage.h"

#include <QFileInfo>
#include <QTextStream>

#include <array>

#include <optional>

namespace mvkl {

namespace {

// The seven texts, "reintentar" and the radio's values as the window would load them. Throws RegistryError.
struct StoredSettings {
    SettingTexts texts;
    bool retry = true;
    RadioSetup radio;

    const QString& text(SettingField field) const { return texts[static_cast<std::size_t>(field)]; }
};

StoredSettings loadStored(const QString& registryPath) {
    RegistryFile registry(registryPath);
    SettingsStore store(registry);
    StoredSettings stored;
    store.load(
        [&stored](SettingField field, const QString& text) { stored.texts[static_cast<std::size_t>(field)] = text; });
    stored.retry = store.loadRetry();
    stored.radio = store.loadRadio();
    return stored;
}

} // namespace

QString maskedKey(const QString& key) {
    return key.isEmpty() ? QString() : QStringLiteral("********");
}

int setSetting(const QString& registryPath, const SettingAssignment& assignment, QTextStream& out, QTextStream& err) {
    if (assignment.refused()) {
        err << assignment.error << Qt::endl;
        return 2;
    }
    const QString name = assignment.name;
    QString stored = assignment.value;
    if (assignment.field == SettingField::ClaveApi)
        stored = encriptar(assignment.value, scrambleSeed());
    RegistryFile registry(registryPath);
    // The store's own path, less the backslash that marks it from the root.
    const auto status = registry.setValue(settingsKeyPath().mid(1), name, RegistryValue::fromString(stored));
    if (status != RegistryFile::WriteStatus::Written) {
        err << QStringLiteral("No se ha podido guardar %1 en %2.").arg(name, registryPath) << Qt::endl;
        return 1;
    }
    const QString shown = assignment.field == SettingField::ClaveApi ? maskedKey(assignment.value) : assignment.value;
    out << QStringLiteral("%1=%2 guardado en %3").arg(name, shown, registryPath) << Qt::endl;
    return 0;
}

// The stored settings, or nothing (and why, on err) when they can't be read.
std::optional<StoredSettings> readStored(const QString& registryPath, QTextStream& err) {
    try {
        return loadStored(registryPath);
    } catch (const RegistryError& e) {
        err << QStringLiteral("No se pueden leer los ajustes de %1: %2").arg(registryPath, QString::fromUtf8(e.what()))
            << Qt::endl;
        return std::nullopt;
    }
}

int showSettings(const QString& registryPath, QTextStream& out, QTextStream& err) {
    const std::optional<StoredSettings> read = readStored(registryPath, err);
    if (!read)
        return 1;
    const StoredSettings& stored = *read;
    out << QStringLiteral("Ajustes: ") << registryPath;
    if (!QFileInfo::exists(registryPath))
        out << QStringLiteral(" (no existe todavía)");
    out << Qt::endl;
    for (SettingField field :
         {SettingField::Servidor, SettingField::Indicativo, SettingField::ClaveApi, SettingField::Operador,
          SettingField::Profile, SettingField::Puerto, SettingField::Server}) {
        const QString& text = stored.text(field);
        out << settingName(field) << QLatin1Char('=') << (field == SettingField::ClaveApi ? maskedKey(text) : text)
            << Qt::endl;
    }
    out << retryName() << QLatin1Char('=') << (stored.retry ? 1 : 0) << Qt::endl;
    out << QStringLiteral("radio=") << stored.radio.kind << Qt::endl;
    out << QStringLiteral("radiodireccion=") << stored.radio.address << Qt::endl;
    out << QStringLiteral("radionombre=") << stored.radio.name << Qt::endl;
    return 0;
}

int checkKey(const QString& registryPath, QTextStream& out, QTextStream& err) {
    const std::optional<StoredSettings> read = readStored(registryPath, err);
    if (!read)
        return 1;
    const StoredSettings& stored = *read;
    QStringList missing;
    for (SettingField field : {SettingField::Servidor, SettingField::Indicativo, SettingField::ClaveApi})
        if (stored.text(field).isEmpty())
            missing << settingName(field);
    if (!missing.isEmpty()) {
        err << QStringLiteral("Faltan ajustes: %1 (mvkld set NOMBRE VALOR).").arg(missing.join(QStringLiteral(", ")))
            << Qt::endl;
        return 2;
    }

    HttpClient http;
    XmlDocument xml;
    xml.open();
    FailureReason failure;
    QByteArray answer;
    try {
        answer = conecta(http, xml, stored.text(SettingField::Servidor), stored.text(SettingField::Indicativo),
                         stored.text(SettingField::ClaveApi), &failure);
    } catch (const std::exception& e) {
        out << withoutKey(QStringLiteral("Error al conectar: respuesta no válida: ") + QString::fromUtf8(e.what()),
                          stored.text(SettingField::ClaveApi))
            << Qt::endl;
        return 1;
    }
    if (answer == QByteArrayLiteral("ok")) {
        out << connectedBalloonText() << Qt::endl;
        return 0;
    }
    // A redirect's address may carry the key.
    QString outcome = QStringLiteral("Error al conectar: ") + fromSystemCodePage(answer);
    if (!failure.text.isEmpty())
        outcome += QStringLiteral(" (") + failure.text + QLatin1Char(')');
    out << withoutKey(outcome, stored.text(SettingField::ClaveApi)) << Qt::endl;
    return 1;
}

} // namespace mvkl
