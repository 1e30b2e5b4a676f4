#include "link/QsoIdentity.h"

#include "adif/AdifBand.h"
#include "adif/AdifField.h"

#include <QHash>

namespace mvkl {

namespace {

// Field reads that never throw: a record whose lengths can't be read is still
// compared by what can be read.
QString field(const QString& name, const QString& upper) {
    return fieldDataOrEmpty(name, upper).trimmed();
}

// A logger's submode has become a second MODE field by now, after the mode
// it refines; the logbook keeps the last one, and so does the comparison
// (FT4 and JS8 are both MFSK).
QString lastField(const QString& name, const QString& upper) {
    const qsizetype at = upper.lastIndexOf(u'<' + name + u':');
    return at < 0 ? QString() : field(name, upper.mid(at));
}

} // namespace

QsoIdentity qsoIdentity(const QString& record) {
    const QString upper = upperCaseAdif(record);
    QsoIdentity id;
    id.call = field(QStringLiteral("CALL"), upper);
    id.date = field(QStringLiteral("QSO_DATE"), upper);
    id.minute = field(QStringLiteral("TIME_ON"), upper).left(4);
    id.band = field(QStringLiteral("BAND"), upper);
    if (id.band.isEmpty())
        id.band = adifBandName(field(QStringLiteral("FREQ"), upper)).toUpper();
    id.mode = lastField(QStringLiteral("MODE"), upper);
    return id;
}

std::size_t QsoIdentityHash::operator()(const QsoIdentity& id) const {
    return qHashMulti(0, id.call, id.date, id.minute, id.band, id.mode);
}

} // namespace mvkl
