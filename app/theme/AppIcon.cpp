/*
 * Draws the application's symbols as vector shapes and hands them out as tinted pixmaps. paint()
 * sizes the symbol for the target and calls pixmap(), which prepares a transparent square, scales
 * it to the 24-unit grid and lets drawKind draw one symbol, or tints the held icon when the kind
 * is none. Helpers that cut shapes out erase pixels, so the symbols are built in a pixmap of their
 * own and only then copied to the target. Strokes drawn over a cut must therefore come after it.
 */
#include "AppIcon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

// Every symbol is drawn on a 24 x 24 grid with a 1.8 unit stroke.
void knockOutText(QPainter& p, const QRectF& r, const QString& text, int pixelSize) {
    p.save();
    // Clear turns the covered pixels transparent whatever the pen colour, so the background shows
    // through the letter; restore() brings back the normal mode for the caller.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    QFont f;
    // The size is in grid units because the painter is scaled: 15 becomes 30 pixels on a 48-pixel
    // icon.
    f.setPixelSize(pixelSize);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, text);
    p.restore();
}

void knockOutPath(QPainter& p, const QPainterPath& path, qreal width) {
    p.save();
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // `width` is the full width of the erased band, with round ends like the visible strokes.
    p.setPen(QPen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.restore();
}

QPainterPath eyePath() {
    QPainterPath path;
    path.moveTo(2.5, 12);
    path.cubicTo(5, 6.5, 9, 5, 12, 5);
    path.cubicTo(15, 5, 19, 6.5, 21.5, 12);
    path.cubicTo(19, 17.5, 15, 19, 12, 19);
    path.cubicTo(9, 19, 5, 17.5, 2.5, 12);
    path.closeSubpath();
    // The pupil joins the same path; drawn without a brush, both it and the outline appear as
    // strokes.
    path.addEllipse(QPointF(12, 12), 3.2, 3.2);
    return path;
}

QPainterPath cloudPath() {
    // The outline runs clockwise from the lower left, and closeSubpath adds the flat bottom at y =
    // 18.5.
    QPainterPath path;
    path.moveTo(7, 18.5);
    path.cubicTo(3.5, 18.5, 2.5, 15.5, 3.5, 13.5);
    path.cubicTo(4.3, 12, 5.8, 11.4, 7, 11.6);
    path.cubicTo(7.5, 7.5, 11, 5.5, 14, 6.2);
    path.cubicTo(17, 7, 18.3, 9.5, 18.2, 11.5);
    path.cubicTo(20.5, 11.8, 21.8, 13.6, 21.5, 15.6);
    path.cubicTo(21.2, 17.4, 19.8, 18.5, 18, 18.5);
    path.closeSubpath();
    return path;
}

// A page with its upper right corner folded.
void drawPage(QPainter& p) {
    QPainterPath path;
    path.moveTo(6, 3);
    path.lineTo(14, 3);
    path.lineTo(19, 8);
    path.lineTo(19, 21);
    path.lineTo(6, 21);
    path.closeSubpath();
    p.drawPath(path);
    // The outline cuts the corner from (14, 3) to (19, 8); these two strokes meet at (14, 8) and
    // complete the flap.
    p.drawPolyline(QPolygonF({{14, 3}, {14, 8}, {19, 8}}));
}

void drawPicture(QPainter& p) {
    p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2, 2);
    p.drawEllipse(QPointF(8.5, 9.5), 1.6, 1.6);
    p.drawPolyline(QPolygonF({{3.5, 17.5}, {9, 12.5}, {13, 16}, {16, 13.5}, {20.5, 17.5}}));
}

void drawSlash(QPainter& p, QPointF from, QPointF to) {
    QPainterPath s;
    s.moveTo(from);
    s.lineTo(to);
    // Erases 4.2 units, then draws 1.8 over the middle, which leaves a clear gap of (4.2 - 1.8) /
    // 2 = 1.2 units on each side. In the other order the line would be erased.
    knockOutPath(p, s, 4.2);
    p.drawLine(from, to);
}

void drawKind(QPainter& p, AppIconKind kind, const QColor& color) {
    const QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Shared by the cases that build an outline; each call starts with it empty.
    QPainterPath path;
    // Each case draws and returns. There is no default, so a kind without a case leaves the pixmap
    // transparent.
    switch (kind) {
    case AppIconKind::none:
        return;
    case AppIconKind::eye:
        p.drawPath(eyePath());
        return;
    case AppIconKind::eyeSlash:
        p.drawPath(eyePath());
        // The same cut-then-draw order and 4.2-unit band as in drawSlash, so the stroke stands
        // clear of the eye.
        knockOutPath(
            p,
            [] {
                QPainterPath s;
                s.moveTo(4, 4);
                s.lineTo(20, 20);
                return s;
            }(),
            4.2);
        p.drawLine(QPointF(4, 4), QPointF(20, 20));
        return;
    case AppIconKind::chevronLeft:
        p.drawPolyline(QPolygonF({{15, 5}, {8, 12}, {15, 19}}));
        return;
    case AppIconKind::chevronRight:
        p.drawPolyline(QPolygonF({{9, 5}, {16, 12}, {9, 19}}));
        return;
    case AppIconKind::chevronDown:
        p.drawPolyline(QPolygonF({{5, 9}, {12, 16}, {19, 9}}));
        return;
    case AppIconKind::close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        return;
    case AppIconKind::search:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
        return;
    case AppIconKind::person:
        p.drawEllipse(QPointF(12, 8), 4, 4);
        path.moveTo(4.5, 20.5);
        path.cubicTo(5, 16, 8, 14, 12, 14);
        path.cubicTo(16, 14, 19, 16, 19.5, 20.5);
        p.drawPath(path);
        return;
    case AppIconKind::lock:
        p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
        path.moveTo(8, 10.5);
        path.lineTo(8, 7.5);
        // Angles run anticlockwise from three o'clock, so 180 with a sweep of -180 goes from (8,
        // 7.5) over the top to (16, 7.5), where the right leg starts.
        path.arcTo(QRectF(8, 3.5, 8, 8), 180, -180);
        path.lineTo(16, 10.5);
        p.drawPath(path);
        return;
    case AppIconKind::mail:
        p.drawRoundedRect(QRectF(3, 5.5, 18, 13), 2, 2);
        p.drawPolyline(QPolygonF({{3.5, 6.5}, {12, 13}, {20.5, 6.5}}));
        return;
    case AppIconKind::idBadge:
        p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
        p.drawEllipse(QPointF(8.5, 10.5), 2, 2);
        p.drawLine(QPointF(6, 15.5), QPointF(11, 15.5));
        p.drawLine(QPointF(13.5, 9.5), QPointF(18, 9.5));
        p.drawLine(QPointF(13.5, 13.5), QPointF(18, 13.5));
        return;
    case AppIconKind::add:
        p.drawLine(QPointF(12, 5), QPointF(12, 19));
        p.drawLine(QPointF(5, 12), QPointF(19, 12));
        return;
    case AppIconKind::edit:
        path.moveTo(4, 20);
        path.lineTo(5, 15.5);
        path.lineTo(15.5, 5);
        path.lineTo(19, 8.5);
        path.lineTo(8.5, 19);
        path.closeSubpath();
        p.drawPath(path);
        // Both ends lie on the pencil's long edges, where x + y is 20.5 and 27.5, so the line
        // crosses the body exactly.
        p.drawLine(QPointF(13, 7.5), QPointF(16.5, 11));
        return;
    case AppIconKind::trash:
        p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
        p.drawPolyline(QPolygonF({{9, 6.5}, {9.5, 4}, {14.5, 4}, {15, 6.5}}));
        p.drawPolyline(QPolygonF({{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}}));
        p.drawLine(QPointF(10, 10), QPointF(10, 16.5));
        p.drawLine(QPointF(14, 10), QPointF(14, 16.5));
        return;
    case AppIconKind::folder:
        path.moveTo(3, 7);
        path.lineTo(3, 18.5);
        path.lineTo(21, 18.5);
        path.lineTo(21, 8.5);
        path.lineTo(11.5, 8.5);
        path.lineTo(9.5, 5.5);
        path.lineTo(3, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        return;
    case AppIconKind::errorCircle:
    case AppIconKind::info:
    case AppIconKind::questionCircle: {
        // Filled without a pen, so the disc is exactly 20 units wide and matches the box in which
        // the glyph is centred.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        const QString glyph = kind == AppIconKind::errorCircle ? QStringLiteral("!")
                              : kind == AppIconKind::info      ? QStringLiteral("i")
                                                               : QStringLiteral("?");
        // The glyph is a hole, so it takes the colour of whatever lies behind the icon.
        knockOutText(p, QRectF(2, 2, 20, 20), glyph, 15);
        return;
    }
    case AppIconKind::checkCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        path.moveTo(7.5, 12.5);
        path.lineTo(10.5, 15.5);
        path.lineTo(16.5, 9);
        // The tick is cut out of the disc, slightly wider than a normal stroke.
        knockOutPath(p, path, 2.2);
        return;
    case AppIconKind::warningTriangle:
        path.moveTo(12, 2.5);
        path.lineTo(22.5, 20.5);
        path.lineTo(1.5, 20.5);
        path.closeSubpath();
        p.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(color);
        p.drawPath(path);
        // The box is centred at y = 14, below the middle of the triangle's height at 11.5, where
        // there is more width for the mark.
        knockOutText(p, QRectF(2, 7, 20, 14), QStringLiteral("!"), 13);
        return;
    case AppIconKind::filter:
    case AppIconKind::filterFilled:
        path.moveTo(3.5, 5);
        path.lineTo(20.5, 5);
        path.lineTo(14, 12.5);
        path.lineTo(14, 19);
        path.lineTo(10, 20.5);
        path.lineTo(10, 12.5);
        path.closeSubpath();
        if (kind == AppIconKind::filterFilled) p.setBrush(color);
        p.drawPath(path);
        return;
    case AppIconKind::sync:
        // drawArc takes sixteenths of a degree, anticlockwise from three o'clock. The arcs cover
        // 30 to 180 and 210 to 360 degrees, leaving two 30-degree gaps.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 150 * 16);
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 210 * 16, 150 * 16);
        p.drawPolyline(QPolygonF({{4, 6}, {4.6, 10.2}, {8.6, 9.4}}));
        // The first head turned by 180 degrees about (12, 12): (4, 6) becomes (20, 18).
        p.drawPolyline(QPolygonF({{20, 18}, {19.4, 13.8}, {15.4, 14.6}}));
        return;
    case AppIconKind::cloudOff:
        p.drawPath(cloudPath());
        // The erased segment and the line drawn after it share their end points; change them
        // together.
        knockOutPath(
            p,
            [] {
                QPainterPath s;
                s.moveTo(4, 3.5);
                s.lineTo(20.5, 21);
                return s;
            }(),
            4.2);
        p.drawLine(QPointF(4, 3.5), QPointF(20.5, 21));
        return;
    case AppIconKind::camera:
        path.moveTo(3, 8);
        path.lineTo(7.5, 8);
        path.lineTo(9, 5.5);
        path.lineTo(15, 5.5);
        path.lineTo(16.5, 8);
        path.lineTo(21, 8);
        path.lineTo(21, 19);
        path.lineTo(3, 19);
        path.closeSubpath();
        p.drawPath(path);
        p.drawEllipse(QPointF(12, 13), 3.5, 3.5);
        return;
    case AppIconKind::image:
        drawPicture(p);
        return;
    case AppIconKind::logout:
        p.drawPolyline(QPolygonF({{10, 4}, {4, 4}, {4, 20}, {10, 20}}));
        p.drawLine(QPointF(9.5, 12), QPointF(20.5, 12));
        p.drawPolyline(QPolygonF({{16.5, 8}, {20.5, 12}, {16.5, 16}}));
        return;
    case AppIconKind::gear:
        p.drawEllipse(QPointF(12, 12), 3, 3);
        p.drawEllipse(QPointF(12, 12), 7, 7);
        for (int i = 0; i < 8; ++i) {
            // Teeth every 45 degrees from the rim at 7 units out to 9.8. With i = 1 the line runs
            // from about (16.95, 16.95) to (18.93, 18.93), the lower right, because y grows
            // downwards.
            const qreal a = qDegreesToRadians(45.0 * i);
            p.drawLine(QPointF(12 + 7 * qCos(a), 12 + 7 * qSin(a)),
                       QPointF(12 + 9.8 * qCos(a), 12 + 9.8 * qSin(a)));
        }
        return;
    case AppIconKind::download:
        p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
        p.drawPolyline(QPolygonF({{7.5, 10.5}, {12, 15}, {16.5, 10.5}}));
        p.drawPolyline(QPolygonF({{4, 15.5}, {4, 20}, {20, 20}, {20, 15.5}}));
        return;
    case AppIconKind::openInNew:
        // The frame is left open at the upper right, so the arrow passes through without a cut.
        p.drawPolyline(QPolygonF({{11, 5}, {5, 5}, {5, 19}, {19, 19}, {19, 13}}));
        p.drawLine(QPointF(11.5, 12.5), QPointF(19.5, 4.5));
        p.drawPolyline(QPolygonF({{14, 4.5}, {19.5, 4.5}, {19.5, 10}}));
        return;
    case AppIconKind::calendar:
        p.drawRoundedRect(QRectF(3.5, 5.5, 17, 15), 2, 2);
        p.drawLine(QPointF(3.5, 10), QPointF(20.5, 10));
        p.drawLine(QPointF(8, 3.5), QPointF(8, 7));
        p.drawLine(QPointF(16, 3.5), QPointF(16, 7));
        return;
    case AppIconKind::check:
        p.drawPolyline(QPolygonF({{5, 12.5}, {10, 17.5}, {19, 7}}));
        return;
    case AppIconKind::document:
        drawPage(p);
        p.drawLine(QPointF(9, 12.5), QPointF(16, 12.5));
        p.drawLine(QPointF(9, 16.5), QPointF(16, 16.5));
        return;
    case AppIconKind::file:
        drawPage(p);
        return;
    case AppIconKind::videoCamera:
        p.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
        p.drawPolygon(QPolygonF({{15.5, 10.5}, {21.5, 7}, {21.5, 17}, {15.5, 13.5}}));
        return;
    case AppIconKind::audio:
        p.drawEllipse(QPointF(7.5, 17.5), 2.8, 2.5);
        // The stem touches the note head's right edge: 7.5 + 2.8 = 10.3.
        p.drawLine(QPointF(10.3, 17.5), QPointF(10.3, 4));
        p.drawPolyline(QPolygonF({{10.3, 4}, {17.5, 4}, {17.5, 7.5}, {10.3, 7.5}}));
        return;
    case AppIconKind::link:
        path.moveTo(10, 8);
        path.lineTo(7, 8);
        // Two half links in one path. This sweep goes anticlockwise from (7, 8) round the left to
        // (7, 16); the one below uses -180 to go round the right.
        path.arcTo(QRectF(3, 8, 8, 8), 90, 180);
        path.lineTo(10, 16);
        path.moveTo(14, 8);
        path.lineTo(17, 8);
        path.arcTo(QRectF(13, 8, 8, 8), 90, -180);
        path.lineTo(14, 16);
        p.drawPath(path);
        p.drawLine(QPointF(8.5, 12), QPointF(15.5, 12));
        return;
    case AppIconKind::searchOff:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
        // Goes through the lens centre (10.5, 10.5) and ends inside the circle, about 5.2 of its 6
        // units out.
        p.drawLine(QPointF(6.8, 14.2), QPointF(14.2, 6.8));
        return;
    case AppIconKind::refresh:
        // Clockwise: the stroke runs from the lower right round to the
        // head at the upper right.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 30 * 16, 300 * 16);
        // The head's corner sits on the arc's start: 30 degrees on a radius of 7.5 about (12, 12)
        // is about (18.5, 8.25).
        p.drawPolyline(QPolygonF({{19.7, 3.9}, {18.5, 8.25}, {14.15, 7.1}}));
        return;
    case AppIconKind::inbox:
        p.drawRoundedRect(QRectF(3.5, 4, 17, 16), 2, 2);
        p.drawPolyline(
            QPolygonF({{3.5, 13.5}, {8.5, 13.5}, {9.5, 16}, {14.5, 16}, {15.5, 13.5}, {20.5, 13.5}}));
        return;
    case AppIconKind::arrowUp:
        p.drawLine(QPointF(12, 19.5), QPointF(12, 5));
        p.drawPolyline(QPolygonF({{6.5, 10.5}, {12, 5}, {17.5, 10.5}}));
        return;
    case AppIconKind::arrowDown:
        p.drawLine(QPointF(12, 4.5), QPointF(12, 19));
        p.drawPolyline(QPolygonF({{6.5, 13.5}, {12, 19}, {17.5, 13.5}}));
        return;
    case AppIconKind::arrowUpDown:
        p.drawLine(QPointF(8, 19), QPointF(8, 5));
        p.drawPolyline(QPolygonF({{4.5, 8.5}, {8, 5}, {11.5, 8.5}}));
        p.drawLine(QPointF(16, 5), QPointF(16, 19));
        p.drawPolyline(QPolygonF({{12.5, 15.5}, {16, 19}, {19.5, 15.5}}));
        return;
    case AppIconKind::arrowBack:
        p.drawLine(QPointF(19.5, 12), QPointF(5, 12));
        p.drawPolyline(QPolygonF({{10.5, 6.5}, {5, 12}, {10.5, 17.5}}));
        return;
    case AppIconKind::undo:
        // A hook turning back to the left, its head at the upper left.
        p.drawPolyline(QPolygonF({{9, 4.5}, {4.5, 9}, {9, 13.5}}));
        p.drawPath([] {
            QPainterPath hook(QPointF(4.5, 9));
            hook.lineTo(14, 9);
            hook.cubicTo(22, 9, 22, 19.5, 14, 19.5);
            hook.lineTo(8, 19.5);
            return hook;
        }());
        return;
    case AppIconKind::redo:
        // Mirror image of undo, each x replaced by 24 - x; a change to one shape needs the same
        // change in the other.
        p.drawPolyline(QPolygonF({{15, 4.5}, {19.5, 9}, {15, 13.5}}));
        p.drawPath([] {
            QPainterPath hook(QPointF(19.5, 9));
            hook.lineTo(10, 9);
            hook.cubicTo(2, 9, 2, 19.5, 10, 19.5);
            hook.lineTo(16, 19.5);
            return hook;
        }());
        return;
    case AppIconKind::addCircle:
        p.drawEllipse(QPointF(12, 12), 9.5, 9.5);
        p.drawLine(QPointF(12, 7.5), QPointF(12, 16.5));
        p.drawLine(QPointF(7.5, 12), QPointF(16.5, 12));
        return;
    case AppIconKind::photoLibrary:
        p.drawRoundedRect(QRectF(7, 3, 14, 14), 2, 2);
        p.drawEllipse(QPointF(11, 7), 1.3, 1.3);
        p.drawPolyline(QPolygonF({{7.5, 15}, {12, 10.5}, {14.5, 13}, {16.5, 11}, {20.5, 15}}));
        p.drawPolyline(QPolygonF({{3.5, 7}, {3.5, 20.5}, {17, 20.5}}));
        return;
    case AppIconKind::brokenImage: {
        p.drawRoundedRect(QRectF(3, 4.5, 18, 15), 2, 2);
        p.drawEllipse(QPointF(8, 8.5), 1.4, 1.4);
        // The crack runs from x = 2 to 22, beyond the frame's 3 to 21, so the cut also opens both
        // side edges.
        const QPolygonF crack({{2, 13}, {7, 10.5}, {11, 14}, {15, 10.5}, {22, 13.5}});
        QPainterPath band;
        band.addPolygon(crack);
        knockOutPath(p, band, 4.4);
        // Drawn after the cut, 1.6 units above and below its centre line, so the two broken edges
        // keep a clear strip between them.
        p.drawPolyline(crack.translated(0, -1.6));
        p.drawPolyline(crack.translated(0, 1.6));
        return;
    }
    case AppIconKind::imageNotSupported:
        drawPicture(p);
        drawSlash(p, QPointF(4, 4), QPointF(20, 20));
        return;
    case AppIconKind::expandMore:
        // A smaller chevronDown: 10 by 5 units instead of 14 by 7.
        p.drawPolyline(QPolygonF({{7, 9.5}, {12, 14.5}, {17, 9.5}}));
        return;
    case AppIconKind::clearAll:
        p.drawLine(QPointF(8, 7), QPointF(20, 7));
        p.drawLine(QPointF(6, 12), QPointF(18, 12));
        p.drawLine(QPointF(4, 17), QPointF(16, 17));
        return;
    case AppIconKind::table:
        p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
        p.drawLine(QPointF(3.5, 9.5), QPointF(20.5, 9.5));
        p.drawLine(QPointF(3.5, 14.5), QPointF(20.5, 14.5));
        // Starts at the header line, so the top row stays undivided.
        p.drawLine(QPointF(10, 9.5), QPointF(10, 19.5));
        return;
    case AppIconKind::backup:
        // A cloud with an arrow going up into it.
        p.drawPath(cloudPath());
        p.drawLine(QPointF(12, 17.5), QPointF(12, 11));
        p.drawPolyline(QPolygonF({{9.5, 13.5}, {12, 11}, {14.5, 13.5}}));
        return;
    case AppIconKind::books:
        p.drawRoundedRect(QRectF(3.5, 4.5, 4.5, 15.5), 1, 1);
        p.drawRoundedRect(QRectF(8, 6.5, 4.5, 13.5), 1, 1);
        p.drawLine(QPointF(3.5, 8), QPointF(8, 8));
        p.drawLine(QPointF(8, 10), QPointF(12.5, 10));
        // A leaning book; its lowest corner is at y = 20, level with the two upright ones.
        p.drawPolygon(QPolygonF({{13.5, 7.2}, {17.6, 6}, {21, 18.8}, {16.9, 20}}));
        return;
    case AppIconKind::people:
        p.drawEllipse(QPointF(9, 8.5), 3.2, 3.2);
        path.moveTo(2.5, 19.5);
        path.cubicTo(3, 15.5, 5.5, 14, 9, 14);
        path.cubicTo(12.5, 14, 15, 15.5, 15.5, 19.5);
        p.drawPath(path);
        // Covers -60 to 180 degrees; the gap faces the lower left, towards the person in front.
        p.drawArc(QRectF(13.2, 5.3, 6.4, 6.4), -60 * 16, 240 * 16);
        p.drawPolyline(QPolygonF({{16.5, 14.2}, {19.5, 15.2}, {21.5, 19.5}}));
        return;
    case AppIconKind::folderCopy:
        path.moveTo(7, 5.5);
        path.lineTo(7, 15.5);
        path.lineTo(21, 15.5);
        path.lineTo(21, 7.5);
        path.lineTo(14, 7.5);
        path.lineTo(12.5, 5.5);
        path.closeSubpath();
        p.drawPath(path);
        // The left and bottom edges of a second folder, shifted 3 units left and 3 down; only the
        // part that would show behind the first is drawn.
        p.drawPolyline(QPolygonF({{4, 8.5}, {4, 18.5}, {18, 18.5}}));
        return;
    case AppIconKind::restore:
        // Anticlockwise arrow round a clock's hands.
        p.drawArc(QRectF(4.5, 4.5, 15, 15), 150 * 16, -300 * 16);
        p.drawPolyline(QPolygonF({{4.3, 3.9}, {5.5, 8.25}, {9.85, 7.1}}));
        p.drawPolyline(QPolygonF({{12, 8.5}, {12, 12}, {14.5, 14}}));
        return;
    case AppIconKind::play:
        // The 1.8-unit pen still strokes the filled shape, so it ends 0.9 units outside its edges,
        // with rounded corners.
        p.setBrush(color);
        p.drawPolygon(QPolygonF({{8, 5}, {19, 12}, {8, 19}}));
        return;
    case AppIconKind::pause:
        p.setBrush(color);
        p.drawRect(QRectF(7, 5.5, 3, 13));
        p.drawRect(QRectF(14, 5.5, 3, 13));
        return;
    case AppIconKind::volume:
    case AppIconKind::volumeOff:
        p.drawPolygon(QPolygonF({{4, 9.5}, {8, 9.5}, {12.5, 5.5}, {12.5, 18.5}, {8, 14.5}, {4, 14.5}}));
        if (kind == AppIconKind::volume) {
            p.drawArc(QRectF(11, 8.5, 7, 7), -60 * 16, 120 * 16);
            p.drawArc(QRectF(10, 5, 11, 14), -60 * 16, 120 * 16);
        } else {
            p.drawLine(QPointF(15.5, 9.5), QPointF(20.5, 14.5));
            p.drawLine(QPointF(20.5, 9.5), QPointF(15.5, 14.5));
        }
        return;
    case AppIconKind::zoomIn:
    case AppIconKind::zoomOut:
        p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
        p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
        p.drawLine(QPointF(7.5, 10.5), QPointF(13.5, 10.5));
        // The two kinds share lens, handle and bar; this stroke turns the minus into a plus.
        if (kind == AppIconKind::zoomIn) p.drawLine(QPointF(10.5, 7.5), QPointF(10.5, 13.5));
        return;
    case AppIconKind::textSnippet:
        drawPage(p);
        p.drawLine(QPointF(8.5, 10), QPointF(15.5, 10));
        p.drawLine(QPointF(8.5, 13.5), QPointF(15.5, 13.5));
        p.drawLine(QPointF(8.5, 17), QPointF(13, 17));
        return;
    }
}

} // namespace

QPixmap AppIcon::pixmap(int size, const QColor& color, qreal devicePixelRatio) const {
    // Works in device pixels: size 24 at a ratio of 1.5 gives 36. At least 1, because a pixmap of
    // size 0 is null and cannot be painted on.
    const int device = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pm(device, device);
    // A new pixmap has undefined content; a transparent fill also gives it the alpha channel that
    // the cut-outs need.
    pm.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is changed and returned.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        if (_kind != AppIconKind::none) {
            p.scale(device / 24.0, device / 24.0);
            drawKind(p, _kind, color);
        } else if (!_icon.isNull()) {
            _icon.paint(&p, QRect(0, 0, device, device));
            // SourceIn keeps the icon's alpha and replaces its colours, so the icon serves as a
            // mask for `color`.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRect(0, 0, device, device), color);
        }
    }
    // Set after painting, so that the drawing above uses plain device pixels; from here on 36
    // pixels at 1.5 count as 24.
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

void AppIcon::paint(QPainter& painter, const QRectF& rect, const QColor& color) const {
    if (isNull()) return;
    // Rendering at the target's ratio keeps the symbol sharp on high-density screens.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Uses the shorter side: a 30 by 20 rectangle gives size 20, and the centring below puts it at
    // x = 5 when the rectangle starts at 0.
    const int size = qRound(qMin(rect.width(), rect.height()));
    const QPixmap pm = pixmap(size, color, dpr);
    painter.drawPixmap(QPointF(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0), pm);
}
