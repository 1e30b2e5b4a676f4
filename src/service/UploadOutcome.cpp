#include "service/UploadOutcome.h"

namespace mvkl {

QString outcomeText(const QString& respuesta, const QString& call, const QString& banda) {
    if (respuesta.contains(QLatin1String("created"), Qt::CaseSensitive))
        return QStringLiteral("QSO enviado correctamente...") + QStringLiteral("\r\n") +
               QStringLiteral("Indicativo: ") + call + QStringLiteral("\r\n") + QStringLiteral("Banda: ") + banda;
    return QStringLiteral("No se ha podido enviar el QSO...");
}

} // namespace mvkl
