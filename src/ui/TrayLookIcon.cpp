#include "ui/TrayLookIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mvkl {

namespace {

// Tray icons are drawn from 16 to 64 pixels; each size gets its own badge.
const int kSizes[] = {16, 22, 24, 32, 48, 64};

QImage badged(const QIcon& programIcon, TrayLook look, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    programIcon.paint(&painter, QRect(0, 0, size, size));

    // A disc over the lower right corner, with a white ring that keeps it
    // apart from the icon and from any panel colour.
    const qreal diameter = size * 0.56;
    const QRectF disc(size - diameter, size - diameter, diameter, diameter);
    painter.setPen(QPen(Qt::white, qMax<qreal>(1.0, size / 24.0)));
    painter.setBrush(trayLookColour(look));
    painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));

    // The mark in white: tick, bar or three dots.
    const QPointF c = disc.center();
    const qreal r = diameter / 2;
    QPen mark(Qt::white, qMax<qreal>(1.5, r * 0.28), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    switch (look) {
    case TrayLook::Connected: {
        QPainterPath tick;
        tick.moveTo(c + QPointF(-r * 0.45, 0));
        tick.lineTo(c + QPointF(-r * 0.1, r * 0.38));
        tick.lineTo(c + QPointF(r * 0.5, -r * 0.35));
        painter.drawPath(tick);
        break;
    }
    case TrayLook::NotConnected:
        painter.drawLine(c + QPointF(-r * 0.48, 0), c + QPointF(r * 0.48, 0));
        break;
    case TrayLook::Waiting:
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        for (int i = -1; i <= 1; ++i)
            painter.drawEllipse(c + QPointF(i * r * 0.5, 0), r * 0.16, r * 0.16);
        break;
    }
    return image;
}

} // namespace

QColor trayLookColour(TrayLook look) {
    switch (look) {
    case TrayLook::Connected:
        return QColor(0x1b, 0x7f, 0x2a);
    case TrayLook::NotConnected:
        return QColor(0xc6, 0x28, 0x28);
    case TrayLook::Waiting:
        return QColor(0xe0, 0x8a, 0x00);
    }
    return {};
}

QIcon trayLookIcon(const QIcon& programIcon, TrayLook look) {
    QIcon icon;
    for (int size : kSizes)
        icon.addPixmap(QPixmap::fromImage(badged(programIcon, look, size)));
    return icon;
}

} // namespace mvkl
