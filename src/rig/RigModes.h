#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

namespace mvkl {

// The rig's modes under the names the daemons give them: rigctld's (CWR,
// PKTUSB...) and flrig's, which are the rig maker's (CW-R, USB-D, DATA-U...).
// Pure; any thread.

// The mode as the logbook is told it: the rig's name, except CWR -> CW,
// RTTYR -> RTTY, PKTUSB -> USB, PKTLSB -> LSB, PKTFM and FM-D -> FM, PKTAM
// and AM-D -> AM, and flrig's spellings of those (CW-R, RTTY-R, USB-D,
// DATA-U, LSB-D, DATA-L...) alike. Case ignored; the answer in capitals.
QString logbookModeOf(const QString& rigMode);

// The rig mode a mode from the logbook asks for: SSB -> USB from 10 MHz up,
// else LSB; CW, AM, FM, USB, LSB as they are; the digital modes (FT8, FT4,
// JT65, PSK31, RTTY over audio...) and anything else -> PKTUSB. Case and
// surrounding spaces ignored; empty for an empty mode.
QString rigModeFor(const QString& logbookMode, std::int64_t frequencyHz);

// rigMode (a name as rigModeFor gives it) as the rig spells it among the
// modes it offers: PKTUSB may be "USB-D" or "DATA-U", CWR "CW-R". rigMode
// itself when the rig offers it, or offers none of its spellings.
QString rigModeAmong(const QString& rigMode, const QStringList& offered);

} // namespace mvkl
