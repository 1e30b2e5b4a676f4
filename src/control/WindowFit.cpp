#include "control/WindowFit.h"

#include <algorithm>

namespace mvkl {

QSize fittedWindowSize(const QSize& wanted, const QSize& available) {
    if (!available.isValid() || available.isEmpty())
        return wanted;
    return QSize(std::min(wanted.width(), available.width() * 9 / 10),
                 std::min(wanted.height(), available.height() * 9 / 10));
}

} // namespace mvkl
