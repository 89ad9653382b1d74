/*
 * Paints pictures at run time with coordinates given as fractions of the side, so the same shapes
 * fit several icon sizes. DrawPrinter lays down the shared printer glyph, and its callers add
 * their own background or badge. The icon functions put one pixmap per size into a QIcon, so Qt
 * can pick a near size instead of stretching one picture. The About background has fixed pixel
 * coordinates, which must agree with the label the tray form lays over it.
 */
#include "app/Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace pb {

namespace {

// A printer seen from the front: paper in, body, paper out, on a square of the given size.
void DrawPrinter(QPainter& p, qreal s, const QColor& body)
{
    // The pen and brush set here stay on the painter, so a caller sets its own before drawing
    // more.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(s * 0.28, s * 0.10, s * 0.44, s * 0.28)); // paper going in
    // The body hides the lower end of the first sheet (0.32 to 0.38 of the side), and the second
    // sheet, drawn later, covers the body's lower edge; the order makes the paper seem to pass
    // through.
    p.setBrush(body);
    p.drawRoundedRect(QRectF(s * 0.10, s * 0.32, s * 0.80, s * 0.36), s * 0.08, s * 0.08);
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(s * 0.26, s * 0.58, s * 0.48, s * 0.30)); // paper coming out
    p.setBrush(QColor(120, 120, 120));
    p.drawRect(QRectF(s * 0.32, s * 0.66, s * 0.36, s * 0.03));
    p.drawRect(QRectF(s * 0.32, s * 0.74, s * 0.28, s * 0.03));
}

QPixmap TrayPixmap(TrayIcon which, int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap's pixels are undefined until filled.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    DrawPrinter(p, s, which == tiOffline ? QColor(110, 110, 110) : QColor(38, 70, 120));
    // The badge ends at 0.98 of the side and half of the 0.04 outline lies outside it, so the ring
    // just reaches the edge uncut.
    const QRectF badge(s * 0.56, s * 0.56, s * 0.42, s * 0.42);
    p.setPen(QPen(Qt::white, s * 0.04));
    switch (which) {
    case tiOnline:
        p.setBrush(QColor(40, 170, 70));
        p.drawEllipse(badge);
        break;
    case tiDownload: {
        p.setBrush(QColor(30, 120, 220));
        p.drawEllipse(badge);
        QPainterPath arrow;
        const QPointF c = badge.center();
        const qreal r = badge.width() / 2;
        arrow.moveTo(c.x() - r * 0.18, c.y() - r * 0.55);
        arrow.lineTo(c.x() + r * 0.18, c.y() - r * 0.55);
        arrow.lineTo(c.x() + r * 0.18, c.y());
        arrow.lineTo(c.x() + r * 0.45, c.y());
        arrow.lineTo(c.x(), c.y() + r * 0.55);
        arrow.lineTo(c.x() - r * 0.45, c.y());
        arrow.lineTo(c.x() - r * 0.18, c.y());
        arrow.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(arrow);
        break;
    }
    case tiOffline: {
        p.setBrush(QColor(170, 50, 50));
        p.drawEllipse(badge);
        const QPointF c = badge.center();
        // The reach of the cross's arms, not the badge's radius: about 5.4 pixels at size 64.
        const qreal r = badge.width() * 0.2;
        p.setPen(QPen(Qt::white, s * 0.06, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(c.x() - r, c.y() - r), QPointF(c.x() + r, c.y() + r));
        p.drawLine(QPointF(c.x() + r, c.y() - r), QPointF(c.x() - r, c.y() + r));
        break;
    }
    }
    return pixmap;
}

} // namespace

QIcon TrayIconImage(TrayIcon which)
{
    QIcon icon;
    for (const int size : { 16, 22, 24, 32, 48, 64 })
        icon.addPixmap(TrayPixmap(which, size));
    return icon;
}

QIcon ApplicationIcon()
{
    QIcon icon;
    for (const int size : { 16, 32, 48, 64, 128, 256 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(38, 70, 120));
        p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
        // The shift comes before the scaling, so it is a full tenth of the size: at 256 the
        // glyph's square starts at 25.6 and is 204.8 wide, which centres it.
        p.translate(size * 0.1, size * 0.1);
        p.scale(0.8, 0.8);
        DrawPrinter(p, size, QColor(230, 160, 40));
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPixmap AboutBackground()
{
    QPixmap pixmap(500, 300);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 500, 300);
    sky.setColorAt(0, QColor(24, 48, 88));
    sky.setColorAt(1, QColor(52, 96, 160));
    p.fillRect(QRect(0, 0, 500, 300), sky);
    // Left half: a large printer glyph; the right half stays light for the About text.
    p.save();
    // The printer's body spans x 50 to 210 here, clear of the text panel at 245.
    p.translate(30, 50);
    DrawPrinter(p, 200, QColor(230, 160, 40));
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRoundedRect(QRectF(245, 70, 245, 140), 12, 12);
    return pixmap;
}

QIcon SiteListImage(int index)
{
    QIcon icon;
    for (const int size : { 16, 24, 32 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal s = size;
        p.setPen(Qt::NoPen);
        // An index other than 0 gets the red image.
        p.setBrush(index == 0 ? QColor(40, 160, 70) : QColor(190, 45, 45));
        p.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
        p.setPen(QPen(Qt::white, s * 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (index == 0) {
            QPainterPath tick;
            tick.moveTo(s * 0.28, s * 0.52);
            tick.lineTo(s * 0.44, s * 0.68);
            tick.lineTo(s * 0.72, s * 0.34);
            // A brush would fill the open path as if it were a closed triangle.
            p.setBrush(Qt::NoBrush);
            p.drawPath(tick);
        } else {
            p.drawLine(QPointF(s * 0.28, s * 0.5), QPointF(s * 0.72, s * 0.5));
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace pb
