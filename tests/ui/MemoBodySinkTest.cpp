#include "ui/MemoBodySink.h"

#include "support/QtApp.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPoint>

#include <gtest/gtest.h>

namespace mvkl {
namespace {

// The memo gets what it could show, and no more, however long the body; a
// body shorter than that whole.
TEST(MemoBodySink, TheMemoGetsAsMuchAsItCouldShow) {
    QPlainTextEdit memo;
    memo.setGeometry(12, 113, 277, 157);
    MemoBodySink sink(memo);
    EXPECT_GE(sink.shownLength(), 256);
    EXPECT_LT(sink.shownLength(), 20'000);

    const QString shortBody = QStringLiteral("{\"key\": \"k\",\"station_profile_id\": \"3\"}");
    const QString longBody = QString(QLatin1Char('x')).repeated(10'000'000);
    for (const QString& body : {shortBody, longBody}) {
        sink.setBodyCopy(body);
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(memo.toPlainText(), body.left(sink.shownLength()));
    }

    // What is cut off lies beyond the memo's last visible character, wrapped
    // (a body is one line) or not.
    memo.show();
    for (const auto wrap : {QPlainTextEdit::WidgetWidth, QPlainTextEdit::NoWrap}) {
        memo.setLineWrapMode(wrap);
        memo.setPlainText(QString(QLatin1Char('.')).repeated(2 * sink.shownLength()));
        QCoreApplication::processEvents();
        // Unwrapped, the body is the one line at the top.
        const int bottom = wrap == QPlainTextEdit::NoWrap ? 1 : memo.viewport()->height() - 1;
        const QPoint lastVisible(memo.viewport()->width() - 1, bottom);
        EXPECT_LE(memo.cursorForPosition(lastVisible).position(), sink.shownLength());
    }
}

} // namespace
} // namespace mvkl
