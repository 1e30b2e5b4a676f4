#include "control/HeadlessArguments.h"

namespace mvkl {

namespace {

HeadlessRequest invalid(const QString& error) {
    HeadlessRequest request;
    request.command = HeadlessRequest::Command::Invalid;
    request.error = error;
    return request;
}

HeadlessRequest only(HeadlessRequest::Command command, const QStringList& arguments) {
    if (arguments.size() > 1)
        return invalid(QStringLiteral("«%1» no lleva argumentos: sobra «%2»").arg(arguments[0], arguments[1]));
    HeadlessRequest request;
    request.command = command;
    return request;
}

} // namespace

HeadlessRequest parseHeadlessArguments(const QStringList& arguments) {
    if (arguments.isEmpty())
        return {};
    const QString& first = arguments.front();
    if (first == QLatin1String("run"))
        return only(HeadlessRequest::Command::Run, arguments);
    if (first == QLatin1String("show"))
        return only(HeadlessRequest::Command::Show, arguments);
    if (first == QLatin1String("check"))
        return only(HeadlessRequest::Command::Check, arguments);
    if (first == QLatin1String("--help") || first == QLatin1String("-h") || first == QLatin1String("help"))
        return only(HeadlessRequest::Command::Help, arguments);
    if (first == QLatin1String("--version"))
        return only(HeadlessRequest::Command::Version, arguments);
    if (first == QLatin1String("set")) {
        if (arguments.size() != 3)
            return invalid(QStringLiteral("uso: mvkld set NOMBRE VALOR (VALOR «-» lo lee de la entrada estándar)"));
        HeadlessRequest request;
        request.command = HeadlessRequest::Command::Set;
        request.name = arguments[1];
        request.value = arguments[2];
        request.valueFromInput = arguments[2] == QLatin1String("-");
        return request;
    }
    return invalid(QStringLiteral("orden desconocida: «%1»").arg(first));
}

QString headlessUsage() {
    return QStringLiteral(
        "Uso: mvkld [run | set NOMBRE VALOR | show | check | --help | --version]\n"
        "\n"
        "MVKLink sin escritorio: recibe cada QSO que registra el programa de guardia (ADIF por UDP)\n"
        "y lo envía al libro Morvek, con los mismos ajustes y pendientes que la ventana.\n"
        "\n"
        "  run                 escucha y envía hasta recibir SIGTERM o SIGINT (la orden por omisión);\n"
        "                      SIGHUP relee los ajustes. Escribe una línea por suceso en la salida de errores.\n"
        "  set NOMBRE VALOR    guarda un ajuste; VALOR «-» lo lee de la entrada estándar\n"
        "                      (mejor para la clave: echo CLAVE | mvkld set claveapi -)\n"
        "  show                muestra los ajustes (la clave oculta) y el archivo que los guarda\n"
        "  check               comprueba la clave API con el libro una vez\n"
        "  --help, --version\n"
        "\n"
        "Ajustes: servidor, indicativo, claveapi, operador, profile, puerto, server, reintentar (0 o 1).\n"
        "\n"
        "Salida: 0 bien; 1 fallo (otra copia en marcha, clave no aceptada, puerto ocupado);\n"
        "2 orden o valor no válidos, o faltan ajustes.\n");
}

} // namespace mvkl
