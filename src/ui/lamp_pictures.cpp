/*
 * Paints the lamp discs and the window icon with QPainter, at fixed pixel sizes. Both pictures are
 * drawn on a QImage and turned into a QPixmap at the end, so a QGuiApplication must exist before
 * either is asked for. A lamp starts from an opaque ground, the icon from a clear one.
 */
#include "ui/lamp_pictures.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

constexpr int kLampSide = 16;
constexpr int kIconSide = 32;

QColor lampBase(LampColour colour)
{
    switch (colour) {
    case LampColour::Green:
        return QColor(0, 176, 0);
    case LampColour::Yellow:
        return QColor(240, 200, 0);
    // Red shares the return after the switch, which also gives any value outside the enumeration a
    // colour.
    case LampColour::Red:
        break;
    }
    return QColor(220, 0, 0);
}

QImage transparentImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the fill must come before any drawing.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

QPixmap lampPicture(LampColour colour, const QColor &ground)
{
    // RGB32 stores no alpha: a translucent ground would be taken as its plain colour.
    QImage image(kLampSide, kLampSide, QImage::Format_RGB32);
    image.fill(ground.rgb());
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor base = lampBase(colour);
    // Highlight up and to the left, so the disc reads as a lit, domed lamp.
    QRadialGradient shade(QPointF(6.0, 5.5), 10.0, QPointF(5.0, 4.5));
    // Green's value of 176 times 1.9 passes 255, and QColor takes the excess off the saturation,
    // so the highlight turns paler, not just brighter.
    shade.setColorAt(0.0, base.lighter(190));
    shade.setColorAt(0.45, base);
    shade.setColorAt(1.0, base.darker(220));
    painter.setPen(QPen(base.darker(260), 1.0));
    painter.setBrush(shade);
    // The one-pixel pen straddles the edge, so the disc reaches from 0.5 to 15.5 and is not cut
    // off.
    painter.drawEllipse(QRectF(1.0, 1.0, kLampSide - 2.0, kLampSide - 2.0));
    painter.end();
    return QPixmap::fromImage(image);
}

QPixmap windowIconPicture()
{
    QImage image = transparentImage(kIconSide);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Board housing with a dark display window.
    QLinearGradient housing(0, 0, 0, kIconSide);
    housing.setColorAt(0.0, QColor(90, 130, 200));
    housing.setColorAt(1.0, QColor(30, 60, 130));
    painter.setPen(QPen(QColor(20, 40, 90), 1.0));
    painter.setBrush(housing);
    // Half-pixel edges put the one-pixel outline on whole pixels: the left one covers 1 to 2.
    painter.drawRoundedRect(QRectF(1.5, 3.5, 29.0, 25.0), 4.0, 4.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(15, 25, 30));
    painter.drawRect(QRectF(5.0, 7.0, 15.0, 18.0));

    // Two reading rows in segment green: temperature over humidity.
    painter.setBrush(QColor(60, 230, 90));
    for (const qreal top : {10.0, 18.0}) {
        painter.drawRect(QRectF(7.0, top, 4.0, 2.0));
        painter.drawRect(QRectF(13.0, top, 5.0, 2.0));
        painter.drawRect(QRectF(7.0, top + 3.0, 11.0, 1.5));
    }

    // Thermometer at the right: white tube with a red bulb and column.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(23.0, 7.0, 4.0, 15.0), 2.0, 2.0);
    painter.drawEllipse(QRectF(21.5, 19.5, 7.0, 7.0));
    painter.setBrush(QColor(230, 20, 20));
    painter.drawRect(QRectF(24.2, 13.0, 1.6, 9.0));
    // Painted last, centred in the white bulb with a one-pixel rim; it overlaps the column, which
    // ends at 22, so the two join.
    painter.drawEllipse(QRectF(22.5, 20.5, 5.0, 5.0));
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon windowIcon()
{
    return QIcon(windowIconPicture());
}
