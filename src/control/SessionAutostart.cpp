#include "control/SessionAutostart.h"

#include "text/XdgFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace mvkl {

namespace {

[[noreturn]] void fail(const char* format, const QString& path) {
    throw AutostartError(QString::fromUtf8(format).arg(QDir::toNativeSeparators(path)).toStdString());
}

// The string escapes of a desktop entry's value, applied over the quoting.
QString escapedValue(const QString& text) {
    QString result;
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            result += QStringLiteral("\\\\");
            break;
        case u'\n':
            result += QStringLiteral("\\n");
            break;
        case u'\t':
            result += QStringLiteral("\\t");
            break;
        case u'\r':
            result += QStringLiteral("\\r");
            break;
        default:
            result += c;
        }
    }
    return result;
}

} // namespace

QString desktopExecArgument(const QString& program) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = program.isEmpty();
    for (QChar c : program)
        quote = quote || reserved.contains(c);
    QString argument;
    for (QChar c : program) {
        if (c == u'%')
            argument += QStringLiteral("%%"); // a field code otherwise
        else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += QLatin1Char('\\') + c;
        else
            argument += c;
    }
    return quote ? QLatin1Char('"') + argument + QLatin1Char('"') : argument;
}

QByteArray autostartEntryText(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=MVKLink\n"
                          "Comment=Sends every logged contact to the Morvek online logbook\n"
                          "Comment[es]=Envía cada QSO registrado al libro de guardia Morvek\n"
                          "TryExec=%2\n"
                          "Exec=%1\n"
                          "Icon=mvkl\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapedValue(desktopExecArgument(program)), escapedValue(program))
        .toUtf8();
}

SessionAutostart::SessionAutostart(QString program, QString entryPath)
    : m_program(std::move(program)), m_entryPath(std::move(entryPath)) {}

QString SessionAutostart::defaultEntryPath() {
    return QDir::cleanPath(xdgBaseFolder("XDG_CONFIG_HOME", QStringLiteral(".config")) +
                           QStringLiteral("/autostart/mvkl.desktop"));
}

bool SessionAutostart::isEnabled() const {
    return QFileInfo(m_entryPath).isFile();
}

void SessionAutostart::enable() {
    if (!QDir().mkpath(QFileInfo(m_entryPath).absolutePath()))
        fail("No se ha podido crear la carpeta de %1", m_entryPath);
    QSaveFile file(m_entryPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(autostartEntryText(m_program)) < 0 || !file.commit())
        fail("No se ha podido escribir %1", m_entryPath);
}

void SessionAutostart::disable() {
    QFile file(m_entryPath);
    if (file.exists() && !file.remove())
        fail("No se ha podido borrar %1", m_entryPath);
}

} // namespace mvkl
