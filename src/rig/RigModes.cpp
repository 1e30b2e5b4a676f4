#include "rig/RigModes.h"

#include <array>

namespace mvkl {

namespace {

constexpr std::int64_t kUpperSidebandFromHz = 10'000'000;

// A mode the logbook knows under another name, and the other spellings of it
// that rigs offer through flrig (each maker has its own).
struct ModeNames {
    const char* rig;     // rigctld's name
    const char* logbook; // what the logbook is told
    std::array<const char*, 10> others;
};

const ModeNames kModes[] = {
    {"CWR", "CW", {"CW-R"}},
    {"RTTYR", "RTTY", {"RTTY-R"}},
    {"PKTUSB", "USB", {"USB-D", "DATA-U", "DATA-USB", "D-USB", "USB-D1", "USB-D2", "USB-D3", "DIGU", "PKT-U"}},
    {"PKTLSB", "LSB", {"LSB-D", "DATA-L", "DATA-LSB", "D-LSB", "LSB-D1", "LSB-D2", "LSB-D3", "DIGL", "PKT-L"}},
    {"PKTFM", "FM", {"FM-D", "DATA-FM", "D-FM", "PKT-FM"}},
    {"PKTAM", "AM", {"AM-D", "DATA-AM", "D-AM"}},
};

const ModeNames* namesOf(const QString& mode) {
    for (const ModeNames& names : kModes) {
        if (mode == QLatin1String(names.rig))
            return &names;
        for (const char* other : names.others) {
            if (other && mode == QLatin1String(other))
                return &names;
        }
    }
    return nullptr;
}

} // namespace

QString logbookModeOf(const QString& rigMode) {
    const QString mode = rigMode.trimmed().toUpper();
    const ModeNames* names = namesOf(mode);
    return names ? QString::fromLatin1(names->logbook) : mode;
}

QString rigModeFor(const QString& logbookMode, std::int64_t frequencyHz) {
    const QString mode = logbookMode.trimmed().toUpper();
    if (mode.isEmpty())
        return {};
    if (mode == QLatin1String("SSB"))
        return frequencyHz >= kUpperSidebandFromHz ? QStringLiteral("USB") : QStringLiteral("LSB");
    for (const char* plain : {"CW", "AM", "FM", "USB", "LSB"}) {
        if (mode == QLatin1String(plain))
            return mode;
    }
    return QStringLiteral("PKTUSB");
}

QString rigModeAmong(const QString& rigMode, const QStringList& offered) {
    const auto find = [&offered](const QString& name) -> QString {
        for (const QString& mode : offered) {
            if (mode.trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return mode.trimmed();
        }
        return {};
    };
    if (const QString found = find(rigMode); !found.isEmpty())
        return found;
    if (const ModeNames* names = namesOf(rigMode.trimmed().toUpper())) {
        for (const char* other : names->others) {
            if (!other)
                break;
            if (const QString found = find(QLatin1String(other)); !found.isEmpty())
                return found;
        }
    }
    return rigMode;
}

} // namespace mvkl
