#include "senders/ContactInfoXml.h"

#include "adif/AdifBand.h"
#include "adif/AdifField.h"
#include "senders/XmlDatagram.h"

#include <QDate>
#include <QHash>
#include <QRegularExpression>
#include <QTime>

#include <optional>

namespace mvkl {

namespace {

using Fields = QHash<QString, QString>;

// The text of every child of the root, first one of each name, trimmed.
std::optional<Fields> readFields(XmlDatagram& xml) {
    Fields fields;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString name = xml.name();
        const QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        if (!fields.contains(name))
            fields.insert(name, text);
    }
    if (xml.hasError())
        return std::nullopt;
    return fields;
}

// "YYYY-MM-DD HH:MM:SS" as ADIF date and time; nothing when it is not a real one.
std::optional<std::pair<QString, QString>> dateAndTime(const QString& timestamp) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)$"));
    const auto match = pattern.match(timestamp);
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&](int group) { return match.captured(group).toInt(); };
    if (!QDate::isValid(number(1), number(2), number(3)) || !QTime::isValid(number(4), number(5), number(6)))
        return std::nullopt;
    return std::pair{match.captured(1) + match.captured(2) + match.captured(3),
                     match.captured(4) + match.captured(5) + match.captured(6)};
}

// A frequency in units of 10 Hz as MHz, exact, at least to the kHz
// ("1402500" gives "14.025"). Empty for 0 and for anything but digits.
QString megahertz(const QString& tensOfHertz) {
    static const QRegularExpression digits(QStringLiteral("^\\d{1,15}$"));
    if (!digits.match(tensOfHertz).hasMatch())
        return {};
    const qulonglong value = tensOfHertz.toULongLong();
    if (value == 0)
        return {};
    QString fraction = QStringLiteral("%1").arg(value % 100000, 5, 10, QLatin1Char('0'));
    while (fraction.size() > 3 && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    return QString::number(value / 100000) + QLatin1Char('.') + fraction;
}

// A serial number of 0 is what the logger sends when the contest has none.
QString serial(const QString& number) {
    return number == QLatin1String("0") ? QString() : number;
}

} // namespace

DecodedDatagram contactInfoRecord(XmlDatagram& xml) {
    const auto fields = readFields(xml);
    if (!fields)
        return DecodedDatagram::unreadable(DecodedDatagram::Fault::NotWellFormed);
    const auto value = [&](const char* name) { return fields->value(QLatin1String(name)); };
    if (value("call").isEmpty())
        return DecodedDatagram::unreadable(DecodedDatagram::Fault::NoCallsign);

    QString record;
    const auto add = [&](const char* name, const QString& data) {
        if (data.isEmpty())
            return;
        record += adifField(QLatin1String(name), data) + QLatin1Char(' ');
    };
    add("call", value("call"));
    if (const auto when = dateAndTime(value("timestamp"))) {
        add("qso_date", when->first);
        add("time_on", when->second);
    }
    add("band", adifBandName(value("band")));
    add("freq", megahertz(value("txfreq")));
    add("freq_rx", megahertz(value("rxfreq")));
    add("mode", value("mode"));
    add("rst_sent", value("snt"));
    add("rst_rcvd", value("rcv"));
    add("stx", serial(value("sntnr")));
    add("srx", serial(value("rcvnr")));
    add("station_callsign", value("mycall"));
    add("gridsquare", value("gridsquare"));
    add("name", value("name"));
    add("qth", value("qth"));
    add("comment", value("comment"));
    add("srx_string", value("exchange1"));
    add("contest_id", value("contestname"));
    add("tx_pwr", value("power"));
    return DecodedDatagram::recordOf(record + QStringLiteral("<eor>"));
}

} // namespace mvkl
