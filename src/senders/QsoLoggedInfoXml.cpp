#include "senders/QsoLoggedInfoXml.h"

#include "adif/AdifRecordText.h"

#include <QXmlStreamReader>

namespace mvkl {

std::optional<QString> qsoLoggedInfoRecord(const QByteArray& datagram) {
    QXmlStreamReader reader(datagram);
    reader.setNamespaceProcessing(false);
    bool inRoot = false;
    std::optional<QString> adif;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD: // the door to entity expansion: refused
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            if (!inRoot) {
                if (reader.qualifiedName() != QLatin1String("QsoLoggedInfoAdif"))
                    return std::nullopt;
                inRoot = true;
            } else if (!adif && reader.qualifiedName() == QLatin1String("ADIF")) {
                adif = reader.readElementText();
            }
            break;
        default:
            break;
        }
    }
    // The whole document must be read without fault, not just up to <ADIF>.
    if (reader.hasError() || !adif)
        return std::nullopt;
    return recordAfterHeader(*adif);
}

} // namespace mvkl
