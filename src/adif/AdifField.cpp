#include "adif/AdifField.h"

#include "text/IntegerText.h"

#include <QStringBuilder>

namespace mvkl {

namespace {

// A substring on 1-based positions: a start before the text counts from
// its first character, a count of zero or less gives the empty text.
QString copyText(const QString& text, qsizetype start, qsizetype count) {
    if (start < 1)
        start = 1;
    if (count <= 0 || start > text.size())
        return {};
    return text.mid(start - 1, count);
}

} // namespace

QString ExtraeCampoAdif(const QString& aCampo, const QString& aAdif) {
    const qsizetype at = aAdif.indexOf(u'<' + aCampo + u':');
    if (at < 0)
        return {};

    // The head's ">" and ":" are the first ones from the second character of
    // the name on; positions are 1-based, 0 stands for none.
    const qsizetype pos2 = aAdif.indexOf(u'>', at + 2) + 1;
    const qsizetype pos3 = aAdif.indexOf(u':', at + 2) + 1;

    const QString lengthPart = pos2 == 0 ? QString() : copyText(aAdif, pos3 + 1, pos2 - 1 - pos3);
    // <CALL:3:S> carries a data type indicator after the length; only the part
    // before it is the length. An error quotes the whole part, as written.
    int total = 0;
    try {
        total = textToInt32(QStringView(lengthPart).left(lengthPart.indexOf(u':')));
    } catch (const ConversionError&) {
        throw ConversionError(lengthPart);
    }
    if (total <= 0)
        return {};
    return aAdif.mid(pos2, total);
}

QString fieldDataOrEmpty(const QString& aCampo, const QString& aAdif) {
    try {
        return ExtraeCampoAdif(aCampo, aAdif);
    } catch (const ConversionError&) {
        return {};
    }
}

QString adifField(const QString& name, const QString& data) {
    return u'<' % name % u':' % QString::number(data.size()) % u'>' % data;
}

QString upperCaseAdif(const QString& text) {
    QString upper;
    upper.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            char32_t code = QChar::toUpper(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            if (!QChar::requiresSurrogates(code)) // keep the length in UTF-16 units
                code = QChar::surrogateToUcs4(unit, text.at(i + 1));
            upper.append(QChar(QChar::highSurrogate(code)));
            upper.append(QChar(QChar::lowSurrogate(code)));
            ++i;
        } else {
            upper.append(unit.toUpper()); // stays in the BMP
        }
    }
    return upper;
}

QString EnterCampoAdif(const QString& aCampo, const QString& aValor, const QString& aAdif) {
    const QString nuevo = adifField(aCampo, aValor);

    // The last end-of-record tag, whatever follows it (nothing, LF, CR LF);
    // without one the record is taken as unterminated and the field goes last.
    const qsizetype eor = aAdif.lastIndexOf(QLatin1String("<eor>"), -1, Qt::CaseInsensitive);
    const qsizetype at = eor < 0 ? aAdif.size() : eor;
    return QStringView(aAdif).left(at) % nuevo % QStringView(aAdif).mid(at);
}

} // namespace mvkl
