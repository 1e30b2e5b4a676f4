#include "control/ConnectRetry.h"

#include <algorithm>

namespace mvkl {

namespace {
using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kFirstWait = 5s;
constexpr std::chrono::milliseconds kLongestWait = 1min;
constexpr std::chrono::milliseconds kGiveUpAfter = 10min;
} // namespace

std::optional<std::chrono::milliseconds> connectRetryDelay(int failures, std::chrono::milliseconds sinceFirstTry) {
    if (failures < 1)
        return std::nullopt;
    // 5 s doubled failures - 1 times; from the fifth failure on, the longest.
    std::chrono::milliseconds wait = kLongestWait;
    if (failures <= 5)
        wait = std::min(kLongestWait, kFirstWait * (1 << (failures - 1)));
    if (sinceFirstTry + wait > kGiveUpAfter)
        return std::nullopt;
    return wait;
}

QString connectRetryText(const QTime& nextTry) {
    return QStringLiteral("Sin conexión con el servidor; nuevo intento a las %1…")
        .arg(nextTry.toString(QStringLiteral("HH:mm:ss")));
}

} // namespace mvkl
