#pragma once

#include "service/BodyCopySink.h"

#include <QtGlobal>

class QPlainTextEdit;

namespace mvkl {

// Puts the body copy into the window's hidden memo, as much of it as the
// memo's area could show: a body of megabytes costs no more than a short one.
// Any thread: the text is posted to the memo's thread and the call returns at
// once. Made on the memo's thread, after its geometry is set; the memo must
// outlive every caller.
class MemoBodySink : public BodyCopySink {
public:
    explicit MemoBodySink(QPlainTextEdit& memo);
    void setBodyCopy(const QString& body) override;

    // The most characters the memo is given.
    qsizetype shownLength() const { return m_shownLength; }

private:
    QPlainTextEdit& m_memo;
    qsizetype m_shownLength;
};

} // namespace mvkl
