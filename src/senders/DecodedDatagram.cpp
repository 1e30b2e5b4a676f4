#include "senders/DecodedDatagram.h"

namespace mvkl {

DecodedDatagram DecodedDatagram::recordOf(QString record) {
    return {Outcome::Record, std::move(record), {}};
}

DecodedDatagram DecodedDatagram::dropped() {
    return {Outcome::Dropped, {}, {}};
}

DecodedDatagram DecodedDatagram::unreadable(Fault fault) {
    QString what;
    switch (fault) {
    case Fault::NotWellFormed:
        what = QStringLiteral("XML mal formado");
        break;
    case Fault::CutShort:
        what = QStringLiteral("mensaje cortado o mal formado");
        break;
    case Fault::UnknownSchema:
        what = QStringLiteral("esquema desconocido");
        break;
    case Fault::NoRecord:
        what = QStringLiteral("sin registro ADIF");
        break;
    case Fault::NoCallsign:
        what = QStringLiteral("contacto sin indicativo");
        break;
    }
    return {Outcome::Unreadable, {}, QStringLiteral("mensaje del programa ilegible: ") + what};
}

} // namespace mvkl
