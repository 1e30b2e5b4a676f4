#include "adif/AdifRecordText.h"

namespace mvkl {

namespace {

bool isLineBreak(QChar c) {
    return c == u'\r' || c == u'\n';
}

} // namespace

std::optional<QString> recordAfterHeader(const QString& adif) {
    const QLatin1String endOfHeader("<eoh>");
    const qsizetype header = adif.indexOf(endOfHeader, 0, Qt::CaseInsensitive);
    qsizetype begin = header < 0 ? 0 : header + endOfHeader.size();
    qsizetype end = adif.size();
    while (begin < end && isLineBreak(adif.at(begin)))
        ++begin;
    while (end > begin && isLineBreak(adif.at(end - 1)))
        --end;
    if (begin == end)
        return std::nullopt;
    return adif.mid(begin, end - begin);
}

int adifRecordCount(const QString& adif) {
    int records = 0;
    qsizetype at = 0;
    while ((at = adif.indexOf(u'<', at)) >= 0) {
        const qsizetype close = adif.indexOf(u'>', at);
        if (close < 0)
            break;
        // <NAME>, <NAME:LENGTH> or <NAME:LENGTH:TYPE>
        const QStringView tag = QStringView(adif).mid(at + 1, close - at - 1);
        const qsizetype colon = tag.indexOf(u':');
        const QStringView name = colon < 0 ? tag : tag.left(colon);
        qsizetype length = 0;
        if (colon >= 0) {
            const QStringView rest = tag.mid(colon + 1);
            const qsizetype type = rest.indexOf(u':');
            bool number = false;
            length = (type < 0 ? rest : rest.left(type)).toLongLong(&number);
            if (!number || length < 0)
                length = 0;
        }
        if (name.compare(QLatin1String("eor"), Qt::CaseInsensitive) == 0)
            ++records;
        at = close + 1 + length;
    }
    return records;
}

} // namespace mvkl
