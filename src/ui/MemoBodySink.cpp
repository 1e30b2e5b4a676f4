#include "ui/MemoBodySink.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QPlainTextEdit>

#include <algorithm>

namespace mvkl {

namespace {

// Lines that fit the memo's height times the narrowest character's count per
// line: at least what it can show, wrapped or not, with a line to spare.
qsizetype lengthShownBy(const QPlainTextEdit& memo) {
    const QFontMetrics metrics = memo.fontMetrics();
    const qsizetype lines = memo.height() / std::max(1, metrics.lineSpacing()) + 1;
    const qsizetype perLine = memo.width() / std::max(1, metrics.horizontalAdvance(QLatin1Char('.'))) + 1;
    return std::max<qsizetype>(lines * perLine, 256);
}

} // namespace

MemoBodySink::MemoBodySink(QPlainTextEdit& memo) : m_memo(memo), m_shownLength(lengthShownBy(memo)) {}

void MemoBodySink::setBodyCopy(const QString& body) {
    QPlainTextEdit* memo = &m_memo;
    // left() copies only the part kept; a short body is shared, not copied.
    QMetaObject::invokeMethod(
        memo, [memo, shown = body.left(m_shownLength)] { memo->setPlainText(shown); }, Qt::QueuedConnection);
}

} // namespace mvkl
