#pragma once

#include <QString>

#include <cstdint>

namespace mvkl {

// The mode as the logbook is told it: the rig's name, except CWR -> CW,
// RTTYR -> RTTY, PKTUSB -> USB, PKTLSB -> LSB, PKTFM and FM-D -> FM, PKTAM
// and AM-D -> AM.
QString logbookModeOf(const QString& rigMode);

// The rig mode a mode from the logbook asks for: SSB -> USB from 10 MHz up,
// else LSB; CW, AM, FM, USB, LSB as they are; the digital modes (FT8, FT4,
// JT65, PSK31, RTTY over audio...) -> PKTUSB. Case ignored.
QString rigModeFor(const QString& logbookMode, std::int64_t frequencyHz);

} // namespace mvkl
