#include "control/CommandLine.h"

namespace mvkl {

CommandLineAction commandLineAction(const QStringList& arguments) {
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return CommandLineAction::Help;
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return CommandLineAction::Version;
    }
    return CommandLineAction::Run;
}

QString commandLineHelp() {
    return QStringLiteral("Uso: mvkl [--help | --version]\n"
                          "\n"
                          "MVKLink envía al libro de guardia Morvek cada QSO que registra tu programa\n"
                          "de log (un registro ADIF por datagrama UDP). Sin opciones abre su ventana;\n"
                          "si ya está en marcha, trae al frente la ventana del que funciona y termina.\n"
                          "\n"
                          "  -h, --help     muestra esta ayuda y termina\n"
                          "  -v, --version  muestra la versión y termina\n"
                          "\n"
                          "Los ajustes se guardan en $XDG_CONFIG_HOME/Telvanor/MVKLink.reg y los QSO\n"
                          "pendientes en $XDG_STATE_HOME/Telvanor/outbox.jsonl. Más en «man mvkl».\n");
}

QString commandLineVersion(const QString& version) {
    return QStringLiteral("MVKLink ") + version + QLatin1Char('\n');
}

} // namespace mvkl
