#include "control/SettingAssignment.h"

#include "control/ConnectCommand.h"
#include "rig/RigChoice.h"
#include "settings/SettingsStore.h"
#include "text/IntegerText.h"

#include <algorithm>

namespace mvkl {

namespace {

SettingAssignment refused(const QString& error) {
    SettingAssignment assignment;
    assignment.error = error;
    return assignment;
}

bool allDigits(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

QStringList settableNames() {
    return {settingName(SettingField::Servidor),
            settingName(SettingField::Indicativo),
            settingName(SettingField::ClaveApi),
            settingName(SettingField::Operador),
            settingName(SettingField::Profile),
            settingName(SettingField::Puerto),
            settingName(SettingField::Server),
            retryName(),
            QStringLiteral("radio"),
            QStringLiteral("radiodireccion"),
            QStringLiteral("radionombre")};
}

SettingAssignment settingAssignment(const QString& name, const QString& value) {
    const QString key = name.toLower();
    std::optional<SettingField> field;
    for (SettingField each : kSettingOrder)
        if (settingName(each) == key)
            field = each;
    if (!field && !settableNames().contains(key))
        return refused(QStringLiteral("Ajuste desconocido: «%1». Los ajustes son: %2.")
                           .arg(name, settableNames().join(QStringLiteral(", "))));

    const QString text = value.trimmed();
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
        return refused(QStringLiteral("El valor de %1 no puede llevar caracteres de control.").arg(key));

    SettingAssignment assignment;
    assignment.field = field;
    assignment.name = field ? settingName(*field) : key;
    assignment.value = text;
    if (key == QLatin1String("radio")) {
        assignment.value = text.toLower();
        if (!text.isEmpty() && rigKindFromSetting(text) == RigKind::Off)
            return refused(QStringLiteral("radio debe ser rigctld, flrig o vacío (sin radio)."));
        return assignment;
    }
    if (key == QLatin1String("radiodireccion")) {
        if (!rigAddressFromSetting(RigKind::Rigctld, text))
            return refused(QStringLiteral("radiodireccion debe ser host:puerto, con un puerto de 1 a 65535."));
        return assignment;
    }
    if (key == QLatin1String("radionombre"))
        return assignment;
    if (!field) {
        if (text != QLatin1String("0") && text != QLatin1String("1"))
            return refused(QStringLiteral("reintentar debe ser 0 (no) o 1 (sí)."));
        return assignment;
    }
    if (text.isEmpty())
        return assignment;
    switch (*field) {
    case SettingField::Operador:
        assignment.value = text.toUpper();
        break;
    case SettingField::Puerto: {
        // Read as CONECTAR reads the port field ("0x91D" too), stored as the decimal number.
        int port = 0;
        try {
            port = textToInt32(text);
        } catch (const ConversionError&) {
            return refused(portRangeMessage());
        }
        if (port < 1 || port > 65535)
            return refused(portRangeMessage());
        assignment.value = QString::number(port);
        break;
    }
    case SettingField::Profile:
        if (!allDigits(text))
            return refused(QStringLiteral("El Profile ID debe ser un número: «%1» no lo es.").arg(text));
        break;
    default:
        break;
    }
    return assignment;
}

} // namespace mvkl
