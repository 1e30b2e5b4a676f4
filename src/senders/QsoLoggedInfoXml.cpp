#include "senders/QsoLoggedInfoXml.h"

#include "adif/AdifRecordText.h"
#include "senders/XmlDatagram.h"

namespace mvkl {

DecodedDatagram qsoLoggedInfoRecord(XmlDatagram& xml) {
    std::optional<QString> adif;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && !adif && xml.name() == QLatin1String("ADIF"))
            adif = xml.readElementText();
    }
    // The whole document must be read without fault, not just up to <ADIF>.
    if (xml.hasError())
        return DecodedDatagram::unreadable(DecodedDatagram::Fault::NotWellFormed);
    const auto record = adif ? recordAfterHeader(*adif) : std::nullopt;
    if (!record)
        return DecodedDatagram::unreadable(DecodedDatagram::Fault::NoRecord);
    return DecodedDatagram::recordOf(*record);
}

} // namespace mvkl
