#pragma once

#include <QString>
#include <QTime>

#include <chrono>
#include <optional>

namespace mvkl {

// At start-up the network may come up a little after the session: a key check
// that could not reach the logbook is tried again, quietly, 5 s after the
// first failure, then after twice as long each time up to 1 min, for as long
// as the next try starts within 10 min of the first. Pure.
//
// The wait before the next try, after `failures` failed tries (1 or more),
// `sinceFirstTry` after the first one began; none when the tries are over.
std::optional<std::chrono::milliseconds> connectRetryDelay(int failures, std::chrono::milliseconds sinceFirstTry);

// The window's line while it waits: "Sin conexión con el servidor; nuevo
// intento a las HH:MM:SS…".
QString connectRetryText(const QTime& nextTry);

} // namespace mvkl
