#pragma once

#include "service/BodyCopySink.h"

class QPlainTextEdit;

namespace mvkl {

// Puts the body copy into the window's hidden memo. Any thread: the text is
// posted to the memo's thread and the call returns at once. The memo must
// outlive every caller.
class MemoBodySink : public BodyCopySink {
public:
    explicit MemoBodySink(QPlainTextEdit& memo);
    void setBodyCopy(const QString& body) override;

private:
    QPlainTextEdit& m_memo;
};

} // namespace mvkl
