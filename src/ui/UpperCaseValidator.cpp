#include "ui/UpperCaseValidator.h"

namespace mvkl {

QValidator::State UpperCaseValidator::validate(QString& input, int& pos) const {
    const qsizetype before = input.size();
    input = input.toUpper();
    // A few letters grow when upper-cased ("ß" -> "SS"): keep the cursor after them.
    pos = qBound(0, pos + static_cast<int>(input.size() - before), static_cast<int>(input.size()));
    return Acceptable;
}

} // namespace mvkl
