#include "icons.h"

#include "painting.h"

#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace media {

// Line icons are drawn in a 24-unit design space (48 units for the larger ones) and scaled to their pixel size.
QImage drawCloseIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 10);
    p.setPen(linePen(1.4));
    p.drawLine(QPointF(1.2, 1.2), QPointF(8.8, 8.8));
    p.drawLine(QPointF(8.8, 1.2), QPointF(1.2, 8.8));
    return image;
}

QImage drawFullscreenIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 10);
    // On whole pixels, so that the 10-pixel square stays sharp.
    p.setPen(linePen(1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(1.5, 1.5, 7.0, 7.0), 0.8, 0.8);
    return image;
}

QImage drawMinimizeIcon(int width, int height)
{
    QImage image = transparentImage(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRectF(0.5, 0, width - 1.0, height), lineWhite);
    p.fillRect(QRectF(0, 0, 0.5, height), QColor(255, 255, 255, 128));
    p.fillRect(QRectF(width - 0.5, 0, 0.5, height), QColor(255, 255, 255, 128));
    return image;
}

QImage drawSettingsIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    constexpr int teeth = 8;
    constexpr double outer = 10.0;
    constexpr double inner = 7.7;
    // The outline is sampled from a radius that rises and falls in a trapezoid once per tooth.
    QPainterPath gear;
    constexpr int samples = 720;
    for (int i = 0; i <= samples; ++i) {
        const double angle = 2 * std::numbers::pi * i / samples;
        const double phase = std::fmod(angle * teeth / (2 * std::numbers::pi) + 0.25, 1.0);
        const double distance = std::abs(phase - 0.5);
        const double t = std::clamp((0.30 - distance) / 0.07, 0.0, 1.0);
        const double r = inner + (outer - inner) * t;
        const QPointF point(12 + r * std::cos(angle), 12 + r * std::sin(angle));
        if (i == 0) {
            gear.moveTo(point);
        } else {
            gear.lineTo(point);
        }
    }
    gear.closeSubpath();
    p.setPen(linePen(1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(gear);
    p.drawEllipse(QPointF(12, 12), 3.3, 3.3);
    return image;
}

QImage drawBugIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(7, 8.5, 10, 12.5));
    QPainterPath head;
    head.moveTo(8.8, 9.2);
    head.cubicTo(8.8, 5.2, 15.2, 5.2, 15.2, 9.2);
    p.drawPath(head);
    p.drawLine(QPointF(12, 12), QPointF(12, 20.5));
    p.drawLine(QPointF(9.8, 5.6), QPointF(8.2, 3.2));
    p.drawLine(QPointF(14.2, 5.6), QPointF(15.8, 3.2));
    for (double side : {-1.0, 1.0}) {
        const double x0 = 12 + side * 5.0;
        const double x1 = 12 + side * 8.6;
        p.drawLine(QPointF(x0, 12.0), QPointF(x1, 10.2));
        p.drawLine(QPointF(x0 + side * 0.2, 15.0), QPointF(x1 + side * 0.3, 15.0));
        p.drawLine(QPointF(x0, 18.0), QPointF(x1, 20.0));
    }
    return image;
}

QImage drawChangelogIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath sheet;
    sheet.moveTo(14.5, 2.5);
    sheet.lineTo(6.5, 2.5);
    sheet.quadTo(4.5, 2.5, 4.5, 4.5);
    sheet.lineTo(4.5, 19.5);
    sheet.quadTo(4.5, 21.5, 6.5, 21.5);
    sheet.lineTo(17.5, 21.5);
    sheet.quadTo(19.5, 21.5, 19.5, 19.5);
    sheet.lineTo(19.5, 7.5);
    sheet.closeSubpath();
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(14.5, 2.5);
    fold.lineTo(14.5, 7.5);
    fold.lineTo(19.5, 7.5);
    p.drawPath(fold);
    p.drawLine(QPointF(8, 11.5), QPointF(16, 11.5));
    p.drawLine(QPointF(8, 15), QPointF(16, 15));
    p.drawLine(QPointF(8, 18.5), QPointF(12.5, 18.5));
    return image;
}

QImage drawHelpIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    QPainterPath mark;
    mark.moveTo(9.2, 9.4);
    mark.cubicTo(9.2, 5.6, 15.0, 5.6, 15.0, 9.2);
    mark.cubicTo(15.0, 11.6, 12.0, 11.8, 12.0, 14.2);
    p.drawPath(mark);
    p.setPen(Qt::NoPen);
    p.setBrush(lineWhite);
    p.drawEllipse(QPointF(12, 17.4), 1.1, 1.1);
    return image;
}

QImage drawPlayIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    QPainterPath triangle;
    triangle.moveTo(7.5, 4.5);
    triangle.lineTo(19.5, 12);
    triangle.lineTo(7.5, 19.5);
    triangle.closeSubpath();
    QPen pen = linePen(2.4);
    p.setPen(pen);
    p.setBrush(lineWhite);
    p.drawPath(triangle);
    return image;
}

QImage drawEditIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.5));
    p.setBrush(Qt::NoBrush);
    p.save();
    p.translate(12, 12);
    p.rotate(45);
    // The pencil lies along the x axis of the rotated frame, tip to the lower left.
    QPainterPath pencil;
    pencil.moveTo(-10.5, 0);
    pencil.lineTo(-6.5, -2.6);
    pencil.lineTo(8.0, -2.6);
    pencil.quadTo(10.2, -2.6, 10.2, 0);
    pencil.quadTo(10.2, 2.6, 8.0, 2.6);
    pencil.lineTo(-6.5, 2.6);
    pencil.closeSubpath();
    p.rotate(180);
    p.drawPath(pencil);
    p.drawLine(QPointF(-6.5, -2.6), QPointF(-6.5, 2.6));
    p.drawLine(QPointF(5.0, -2.6), QPointF(5.0, 2.6));
    p.restore();
    p.drawLine(QPointF(12.5, 21), QPointF(20.5, 21));
    return image;
}

QImage drawDetailIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(2.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(10.2, 10.2), 6.6, 6.6);
    p.drawLine(QPointF(15.0, 15.0), QPointF(20.8, 20.8));
    p.setPen(linePen(1.6));
    p.drawPolyline(QPolygonF({QPointF(7.4, 10.4), QPointF(9.4, 12.4), QPointF(13.2, 8.4)}));
    return image;
}

QImage drawRefuseIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.8));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(3.5, 6.2), QPointF(20.5, 6.2));
    QPainterPath lid;
    lid.moveTo(9, 6.2);
    lid.lineTo(9, 3.6);
    lid.lineTo(15, 3.6);
    lid.lineTo(15, 6.2);
    p.drawPath(lid);
    QPainterPath bin;
    bin.moveTo(5.6, 6.2);
    bin.lineTo(6.6, 19.6);
    bin.quadTo(6.8, 21, 8.2, 21);
    bin.lineTo(15.8, 21);
    bin.quadTo(17.2, 21, 17.4, 19.6);
    bin.lineTo(18.4, 6.2);
    p.drawPath(bin);
    p.drawLine(QPointF(10, 10), QPointF(10, 17));
    p.drawLine(QPointF(14, 10), QPointF(14, 17));
    return image;
}

QImage drawBulletsIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    for (int row = 0; row < 3; ++row) {
        const double y = 6 + row * 6;
        p.setPen(Qt::NoPen);
        p.setBrush(lineWhite);
        p.drawEllipse(QPointF(5, y), 1.6, 1.6);
        p.setPen(linePen(1.8));
        p.drawLine(QPointF(9.5, y), QPointF(20.5, y));
    }
    return image;
}

QImage drawSendIcon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    p.setPen(linePen(1.7));
    p.setBrush(Qt::NoBrush);
    QPainterPath plane;
    plane.moveTo(21, 3);
    plane.lineTo(2.8, 10.4);
    plane.lineTo(10.2, 13.8);
    plane.lineTo(13.6, 21.2);
    plane.closeSubpath();
    p.drawPath(plane);
    p.drawLine(QPointF(21, 3), QPointF(10.2, 13.8));
    return image;
}

QImage drawComboTriangle(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 24);
    QPainterPath triangle;
    triangle.moveTo(4, 8);
    triangle.lineTo(20, 8);
    triangle.lineTo(12, 17);
    triangle.closeSubpath();
    p.setPen(linePen(2.0));
    p.setBrush(lineWhite);
    p.drawPath(triangle);
    return image;
}

QImage drawTick(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 16);
    p.setPen(linePen(2.2, accent));
    p.drawPolyline(QPolygonF({QPointF(3.2, 8.4), QPointF(6.6, 11.6), QPointF(12.8, 4.6)}));
    return image;
}

QImage drawLogo(int size)
{
    QImage image = transparentImage(size, size);
    QPainter p(&image);
    beginDesignSpace(p, image, 96);
    // Orange disc with a soft inner light.
    QRadialGradient disc(QPointF(40, 34), 62);
    disc.setColorAt(0.0, QColor(255, 150, 80));
    disc.setColorAt(0.6, accent);
    disc.setColorAt(1.0, QColor(214, 78, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QPointF(48, 48), 46, 46);
    p.setPen(QPen(QColor(255, 255, 255, 90), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(48, 48), 41, 41);

    // A swept-wing aircraft seen from above, climbing to the upper right.
    p.translate(48, 49);
    p.rotate(45);
    QPainterPath jet;
    jet.moveTo(0, -34);
    jet.cubicTo(3.2, -30, 4.2, -22, 4.2, -12);
    jet.lineTo(30, 8);
    jet.lineTo(30, 13);
    jet.lineTo(4.2, 4);
    jet.lineTo(3.4, 20);
    jet.lineTo(13, 28);
    jet.lineTo(13, 32);
    jet.lineTo(0, 28.5);
    jet.lineTo(-13, 32);
    jet.lineTo(-13, 28);
    jet.lineTo(-3.4, 20);
    jet.lineTo(-4.2, 4);
    jet.lineTo(-30, 13);
    jet.lineTo(-30, 8);
    jet.lineTo(-4.2, -12);
    jet.cubicTo(-4.2, -22, -3.2, -30, 0, -34);
    jet.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 0, 60), 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(jet.translated(1.2, 1.6));
    p.setPen(Qt::NoPen);
    p.setBrush(lineWhite);
    p.drawPath(jet);
    return image;
}

} // namespace media
