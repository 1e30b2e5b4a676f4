#include "rig/RigctldAnswer.h"

#include <QRegularExpression>

namespace mvkl {

RigctldAnswer::Step RigctldAnswer::take(const QByteArray& line) {
    const QString text = QString::fromLatin1(line).trimmed();
    static const QRegularExpression report(QStringLiteral("^RPRT (-?[0-9]{1,6})$"));
    if (const auto match = report.match(text); match.hasMatch()) {
        m_code = match.captured(1).toInt();
        // An answer without its echo only when the daemon refused the line outright.
        return m_echoed || m_code != 0 ? Step::Done : Step::Unreadable;
    }
    if (!m_echoed) {
        if (!text.startsWith(m_command + QLatin1Char(':')))
            return Step::Unreadable;
        m_echoed = true;
        return Step::More;
    }
    if (m_values.size() >= kMaxValues)
        return Step::Unreadable;
    // "Key: value"; "Key:" alone when the value is empty ("Mode: " in a memory channel).
    const QString raw = QString::fromLatin1(line);
    const qsizetype colon = raw.indexOf(QLatin1String(": "));
    m_values.append(colon >= 0 ? raw.mid(colon + 2).trimmed() : text.endsWith(u':') ? QString() : text);
    return Step::More;
}

} // namespace mvkl
