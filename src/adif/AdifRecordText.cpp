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

} // namespace mvkl
