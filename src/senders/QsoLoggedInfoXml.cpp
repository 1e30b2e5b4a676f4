#include "senders/QsoLoggedInfoXml.h"

#include "adif/AdifRecordText.h"
#include "senders/XmlDatagram.h"

namespace mvkl {

std::optional<QString> qsoLoggedInfoRecord(XmlDatagram& xml) {
    std::optional<QString> adif;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !adif && xml.name() == QLatin1String("ADIF"))
            adif = xml.readElementText();
    }
    // The whole document must be read without fault, not just up to <ADIF>.
    if (xml.hasError() || !adif)
        return std::nullopt;
    return recordAfterHeader(*adif);
}

} // namespace mvkl
