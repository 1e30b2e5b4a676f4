#include "ui/MemoBodySink.h"

#include <QMetaObject>
#include <QPlainTextEdit>

namespace mvkl {

MemoBodySink::MemoBodySink(QPlainTextEdit& memo) : m_memo(memo) {}

void MemoBodySink::setBodyCopy(const QString& body) {
    QPlainTextEdit* memo = &m_memo;
    QMetaObject::invokeMethod(
        memo, [memo, body] { memo->setPlainText(body); }, Qt::QueuedConnection);
}

} // namespace mvkl
