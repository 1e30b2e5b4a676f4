#pragma once

#include <QString>

#include <cstddef>

namespace mvkl {

// What tells one QSO from another, read from a record as it will be posted
// (field names renamed): two records with the same identity are copies of one
// QSO, however they reached us. Pure; any thread.
struct QsoIdentity {
    QString call;   // upper case
    QString date;   // QSO_DATE
    QString minute; // TIME_ON to the minute: "1510" for 1510 and 151045
    QString band;   // upper case; from FREQ in MHz when there is no BAND
    QString mode;   // upper case; the last MODE, which is the submode when the logger sent one

    bool operator==(const QsoIdentity&) const = default;
    // A record without call, date or time on can't be told from another
    // one: it is never taken for a copy.
    bool identifies() const { return !call.isEmpty() && !date.isEmpty() && !minute.isEmpty(); }
};

QsoIdentity qsoIdentity(const QString& record);

struct QsoIdentityHash {
    std::size_t operator()(const QsoIdentity& id) const;
};

} // namespace mvkl
