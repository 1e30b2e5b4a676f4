#include "ui/RevealToggle.h"

#include <QAction>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mvkl {

namespace {

// An eye, struck through while the text is hidden.
QPixmap eyePixmap(const QColor& colour, bool struck) {
    const int side = 16;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1.3));
    QPainterPath lids;
    lids.moveTo(1.5, 8);
    lids.quadTo(8, 0.5, 14.5, 8);
    lids.quadTo(8, 15.5, 1.5, 8);
    painter.drawPath(lids);
    painter.setBrush(colour);
    painter.drawEllipse(QPointF(8, 8), 2.3, 2.3);
    if (struck) {
        painter.setPen(QPen(colour, 1.6));
        painter.drawLine(QPointF(2.5, 13.5), QPointF(13.5, 2.5));
    }
    return pixmap;
}

QIcon eyeIcon(const QLineEdit& edit, bool struck) {
    const QColor colour = edit.palette().color(QPalette::Text);
    QIcon icon(eyePixmap(colour, struck));
    icon.addPixmap(eyePixmap(edit.palette().color(QPalette::Disabled, QPalette::Text), struck), QIcon::Disabled);
    return icon;
}

} // namespace

QAction* addRevealToggle(QLineEdit& edit) {
    edit.setEchoMode(QLineEdit::Password);
    auto* action = new QAction(eyeIcon(edit, true), QStringLiteral("Mostrar clave"), &edit);
    action->setCheckable(true);
    QLineEdit* target = &edit;
    QObject::connect(action, &QAction::toggled, target, [target, action](bool shown) {
        target->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        action->setIcon(eyeIcon(*target, !shown));
        action->setText(shown ? QStringLiteral("Ocultar clave") : QStringLiteral("Mostrar clave"));
    });
    edit.addAction(action, QLineEdit::TrailingPosition);
    return action;
}

} // namespace mvkl
