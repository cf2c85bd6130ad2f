/*
 * Maps symbol names to functions that build vector paths, and hands the symbols out by direct
 * painting, as a QIcon or as a pixmap. The drawing functions combine small shape helpers by union,
 * subtraction and intersection, and the order matters: a gap is cut before the part that sits in
 * it is added. Lookups go through find(), and the free paint() does the fitting and colouring for
 * both the icon engine and pixmap(). The table is constant and a path is rebuilt for each paint,
 * so there is no cache to invalidate.
 */
#include "Views/SymbolIcons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <array>
#include <string>

namespace veilbrook::SymbolIcons {

namespace {

// Every symbol is one filled area in a 24 × 24 box; outlines are strokes turned into areas,
// and the details of filled symbols are cut out of them.
constexpr qreal box = 24.0;

// Half of `width` falls on either side of the path, so a stroke also reaches width / 2 beyond the
// shape it outlines. simplified() merges overlapping pieces into one outline, which leaves a plain
// area for the later unions and subtractions.
QPainterPath stroked(const QPainterPath& path, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path).simplified();
}

QPainterPath line(QPointF from, QPointF to) {
    QPainterPath path(from);
    path.lineTo(to);
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false) {
    QPolygonF polygon;
    for (const QPointF& point : points) {
        polygon << point;
    }
    // Repeating the first point closes the outline; `points` must not be empty in that case,
    // because front() needs an element.
    if (closed) {
        polygon << polygon.front();
    }
    QPainterPath path;
    path.addPolygon(polygon);
    return path;
}

QPainterPath circle(QPointF centre, qreal radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return path;
}

// A four-pointed star with concave sides.
QPainterPath sparkle(QPointF centre, qreal radius) {
    // Each side is a quadratic curve from one tip to the next with the centre as its control
    // point, which pulls the side inwards. `radius` is the distance from the centre to a tip.
    const qreal x = centre.x();
    const qreal y = centre.y();
    QPainterPath path(QPointF(x, y - radius));
    path.quadTo(centre, QPointF(x + radius, y));
    path.quadTo(centre, QPointF(x, y + radius));
    path.quadTo(centre, QPointF(x - radius, y));
    path.quadTo(centre, QPointF(x, y - radius));
    path.closeSubpath();
    return path;
}

// A sheet of paper with a folded top-right corner.
QPainterPath document(qreal left, qreal top, qreal right, qreal bottom, qreal fold) {
    // The path starts 2 to the right of the top-left corner, because that corner, like the two
    // bottom ones, is rounded by a curve of that size. The last curve returns to this starting
    // point.
    QPainterPath path(QPointF(left + 2, top));
    path.lineTo(right - fold, top);
    path.lineTo(right, top + fold);
    path.lineTo(right, bottom - 2);
    path.quadTo(right, bottom, right - 2, bottom);
    path.lineTo(left + 2, bottom);
    path.quadTo(left, bottom, left, bottom - 2);
    path.lineTo(left, top + 2);
    path.quadTo(left, top, left + 2, top);
    path.closeSubpath();
    return path;
}

// The two inner edges of the fold. `top`, `right` and `fold` must match the values given to
// document(), or the crease will not meet the slanted corner.
QPainterPath documentCrease(qreal top, qreal right, qreal fold) {
    return polyline({{right - fold, top}, {right - fold, top + fold}, {right, top + fold}});
}

QPainterPath shield() {
    QPainterPath path(QPointF(12, 2));
    path.cubicTo(14.8, 3.9, 17.6, 4.6, 20, 4.6);
    path.lineTo(20, 11);
    path.cubicTo(20, 16.4, 16.6, 20, 12, 22);
    path.cubicTo(7.4, 20, 4, 16.4, 4, 11);
    path.lineTo(4, 4.6);
    path.cubicTo(6.4, 4.6, 9.2, 3.9, 12, 2);
    path.closeSubpath();
    return path;
}

// Rounds the corners by adding a round-joined stroke to the triangle, so the result is larger than
// its points suggest: a rounding of 3 adds 1.5 all round, and a tip at y = 3.5 reaches up to y =
// 2.
QPainterPath triangleRounded(QPointF a, QPointF b, QPointF c, qreal rounding) {
    const QPainterPath core = polyline({a, b, c}, true);
    return core.united(stroked(core, rounding));
}

QPainterPath folderShape() {
    QPainterPath tab(QPointF(3, 7.5));
    tab.lineTo(3, 5.5);
    tab.quadTo(3, 4.5, 4, 4.5);
    tab.lineTo(9, 4.5);
    tab.lineTo(11, 6.5);
    tab.lineTo(12, 7.5);
    tab.closeSubpath();
    // The tab runs down to y = 7.5 while the body starts at 6.5; this overlap lets the union fuse
    // them without a seam.
    return roundedRect(3, 6.5, 18, 13.5, 2).united(tab);
}

QPainterPath checkmark(QPointF a, QPointF b, QPointF c, qreal width) {
    return stroked(polyline({a, b, c}), width);
}

QPainterPath eyeOutline() {
    QPainterPath almond(QPointF(2, 12));
    // A quadratic curve only goes halfway to its control point: with ends at y = 12 and the
    // control at 1.5, the upper lid peaks at 6.75. The lower lid mirrors it at 17.25.
    almond.quadTo(12, 1.5, 22, 12);
    almond.quadTo(12, 22.5, 2, 12);
    almond.closeSubpath();
    return stroked(almond, 1.7).united(circle({12, 12}, 3.4));
}

// Cuts a 4.2 wide channel first and then lays a 1.8 wide bar in it, which leaves (4.2 - 1.8) / 2 =
// 1.2 clear on both sides. In the reverse order the cut would remove the bar as well.
QPainterPath slashThrough(const QPainterPath& symbol) {
    const QPainterPath gap = stroked(line({3, 3}, {21, 21}), 4.2);
    return symbol.subtracted(gap).united(stroked(line({3.5, 3.5}, {20.5, 20.5}), 1.8));
}

QPainterPath gear(QPointF centre, qreal radius) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        // The tooth is modelled at the origin, pointing up. It runs from 1.2 outside the rim to
        // 1.4 inside it, so it overlaps the disc and fuses with it.
        QPainterPath tooth = roundedRect(-0.9, -radius - 1.2, 1.8, 2.6, 0.4);
        QTransform transform;
        // QTransform applies the later call to the points first: the tooth is rotated about the
        // origin and then moved to the centre. Eight steps of 45 degrees complete the circle.
        transform.translate(centre.x(), centre.y());
        transform.rotate(i * 45.0);
        teeth = teeth.united(transform.map(tooth));
    }
    return circle(centre, radius).united(teeth).subtracted(circle(centre, radius * 0.4));
}

QPainterPath openBox() {
    return stroked(polyline({{8.5, 10}, {5, 10}, {5, 21}, {19, 21}, {19, 10}, {15.5, 10}}), 1.6);
}

// MARK: The symbols

QPainterPath docTextFill() {
    QPainterPath lines;
    for (qreal y : {11.5, 15.0, 18.5}) {
        lines.addPath(line({8.5, y}, {15.5, y}));
    }
    // The crease and the text lines are subtracted, so whatever lies behind the icon shows through
    // them. Flat caps stop the crease exactly at the edges of the sheet.
    return document(5, 2, 19, 22, 5)
        .subtracted(stroked(documentCrease(2, 19, 5), 1.2, Qt::FlatCap))
        .subtracted(stroked(lines, 1.5));
}

QPainterPath cylinderSplitFill() {
    QPainterPath top;
    top.addEllipse(QRectF(4, 2, 16, 7));
    QPainterPath bottom;
    bottom.addEllipse(QRectF(4, 15, 16, 7));
    QPainterPath middle;
    middle.addRect(QRectF(4, 5.5, 16, 13));
    // The rectangle runs from y = 5.5 to 18.5, the centre lines of the two ellipses, so the
    // straight sides meet the caps at their widest points.
    const QPainterPath body = top.united(middle).united(bottom);

    QPainterPath rim;
    // Qt measures angles counter-clockwise from three o'clock, so 180 degrees onwards for another
    // 180 passes through six o'clock and traces the lower half of the ellipse, the front edge of
    // the rim. arcMoveTo() comes first so that arcTo() does not draw a line from the origin.
    rim.arcMoveTo(QRectF(4, 2, 16, 7), 180);
    rim.arcTo(QRectF(4, 2, 16, 7), 180, 180);
    QPainterPath split;
    split.arcMoveTo(QRectF(4, 8.5, 16, 7), 180);
    split.arcTo(QRectF(4, 8.5, 16, 7), 180, 180);
    return body.subtracted(stroked(rim, 1.3, Qt::FlatCap)).subtracted(stroked(split, 1.3, Qt::FlatCap));
}

// Bare centre lines that enclose no area; callers stroke them, either to add them to an outline or
// to cut them out of a filled table.
QPainterPath tableGrid() {
    QPainterPath grid;
    grid.addPath(line({3, 9.5}, {21, 9.5}));
    grid.addPath(line({3, 15}, {21, 15}));
    grid.addPath(line({12, 9.5}, {12, 20}));
    return grid;
}

QPainterPath tablecells() {
    return stroked(roundedRect(3, 4, 18, 16, 2.5), 1.6).united(stroked(tableGrid(), 1.4, Qt::FlatCap));
}

QPainterPath tablecellsFill() {
    return roundedRect(3, 4, 18, 16, 2.5).subtracted(stroked(tableGrid(), 1.4, Qt::FlatCap));
}

QPainterPath eye() { return eyeOutline(); }

QPainterPath eyeSlash() { return slashThrough(eyeOutline()); }

QPainterPath arrowClockwise() {
    const QRectF ring(4.5, 5, 15, 15);
    QPainterPath arc;
    arc.arcMoveTo(ring, 50);
    // The negative sweep runs clockwise from 50 degrees to -260, which is the same as 100, and
    // leaves a gap of 50 degrees near the top. The head is placed at the arc's end and points
    // right, the way the arc is travelling there.
    arc.arcTo(ring, 50, -310);
    const QPointF end = arc.currentPosition();
    const QPainterPath head = polyline({{end.x() + 3.8, end.y()}, {end.x() - 0.6, end.y() - 3.6},
                                        {end.x() - 0.6, end.y() + 3.6}},
                                       true);
    return stroked(arc, 1.8, Qt::FlatCap).united(head.united(stroked(head, 0.8)));
}

QPainterPath docOnDoc() {
    const QPainterPath front = roundedRect(4, 7.5, 12, 14.5, 2);
    const QPainterPath back = roundedRect(8.5, 2, 12, 14.5, 2);
    // The front sheet grown by 1.4 on each side. The front outline itself reaches 0.8 outwards, so
    // cutting this from the back sheet leaves a gap of 0.6 between the two.
    const QPainterPath frontClearance = roundedRect(2.6, 6.1, 14.8, 17.3, 3);
    return stroked(front, 1.6).united(stroked(back, 1.6).subtracted(frontClearance));
}

QPainterPath sparkles() {
    return sparkle({10, 13.5}, 8.5).united(sparkle({18.5, 5.5}, 3.8)).united(sparkle({19, 18.5}, 2.6));
}

QPainterPath lockShieldFill() {
    // The shackle's legs end at y = 12, inside the lock body that starts at 11.5, so the two
    // cut-outs join into one padlock.
    QPainterPath shackle(QPointF(10, 12));
    shackle.lineTo(10, 10);
    shackle.cubicTo(10, 7.3, 14, 7.3, 14, 10);
    shackle.lineTo(14, 12);
    return shield().subtracted(roundedRect(8.5, 11.5, 7, 5.5, 1)).subtracted(stroked(shackle, 1.4));
}

QPainterPath hammerFill() {
    QPainterPath head(QPointF(4, 6.5));
    head.lineTo(6.5, 4);
    head.lineTo(15, 4);
    head.lineTo(15, 9.5);
    head.lineTo(6.5, 9.5);
    head.lineTo(4, 8);
    head.closeSubpath();
    const QPainterPath face = roundedRect(15.5, 3, 4.5, 7.5, 1.2);
    const QPainterPath handle = roundedRect(9.3, 9, 3.4, 13, 1.7);
    QTransform tilt;
    // Moving (12, 12) to the origin and back makes the box centre the pivot. The calls take effect
    // on the points from last to first; -35 turns the hammer counter-clockwise, since y points
    // down.
    tilt.translate(12, 12);
    tilt.rotate(-35);
    tilt.translate(-12, -12);
    return tilt.map(head.united(face).united(handle));
}

QPainterPath magnifyingglass() {
    return stroked(circle({10, 10}, 6.2), 2).united(stroked(line({14.6, 14.6}, {20.5, 20.5}), 2.6));
}

QPainterPath xmark() {
    return stroked(line({6, 6}, {18, 18}), 2).united(stroked(line({18, 6}, {6, 18}), 2));
}

QPainterPath xmarkCircleFill() {
    const QPainterPath cross = stroked(line({8.6, 8.6}, {15.4, 15.4}), 2).united(stroked(line({15.4, 8.6}, {8.6, 15.4}), 2));
    return circle({12, 12}, 10).subtracted(cross);
}

QPainterPath checkmarkCircleFill() {
    return circle({12, 12}, 10).subtracted(checkmark({7.5, 12.3}, {10.7, 15.4}, {16.6, 8.7}, 2.2));
}

QPainterPath checkmarkShieldFill() {
    return shield().subtracted(checkmark({8.4, 12}, {11, 14.6}, {15.8, 9}, 2));
}

QPainterPath exclamationmarkTriangleFill() {
    // The bar and the dot are cut out separately, with their gap left as solid triangle: the bar
    // ends at y = 15.3 and the dot starts at 16.05.
    return triangleRounded({12, 3.5}, {21.5, 20}, {2.5, 20}, 3)
        .subtracted(roundedRect(11, 8.5, 2, 6.8, 1))
        .subtracted(circle({12, 17.3}, 1.25));
}

QPainterPath folder() {
    return stroked(folderShape(), 1.6).united(stroked(line({3, 9.5}, {21, 9.5}), 1.4, Qt::FlatCap));
}

QPainterPath folderBadgePlus() {
    const QPainterPath badge = circle({18, 17.5}, 5);
    const QPainterPath plus = stroked(line({18, 15}, {18, 20}), 1.6).united(stroked(line({15.5, 17.5}, {20.5, 17.5}), 1.6));
    // The cut of radius 6.4 around a badge of radius 5 leaves a ring 1.4 wide between folder and
    // badge. The badge is added after the cut, which would otherwise remove it.
    return folder().subtracted(circle({18, 17.5}, 6.4)).united(badge.subtracted(plus));
}

QPainterPath wandAndStars() {
    return stroked(line({4, 20.5}, {14.5, 10}), 2.4)
        .united(sparkle({18.5, 5.5}, 3.6))
        .united(sparkle({9.5, 4.5}, 2.4))
        .united(sparkle({19.5, 14.5}, 2.2));
}

QPainterPath shieldCheckered() {
    // Two diagonally opposite rectangles that meet at the centre (12, 12). Intersecting them with
    // the shield trims them to its curved edge.
    QPainterPath quarters;
    quarters.addRect(QRectF(4, 2, 8, 10));
    quarters.addRect(QRectF(12, 12, 8, 10));
    return stroked(shield(), 1.6).united(shield().intersected(quarters));
}

QPainterPath docBadgeGearshape() {
    const QPainterPath doc = stroked(document(4, 2, 17, 21, 4.5), 1.6)
                                 .united(stroked(documentCrease(2, 17, 4.5), 1.3));
    // The gear's teeth reach 3.9 + 1.2 = 5.1 from its centre, so a cut of radius 6.6 keeps 1.5
    // clear of the document.
    return doc.subtracted(circle({17.5, 17}, 6.6)).united(gear({17.5, 17}, 3.9));
}

QPainterPath squareAndArrowUp() {
    const QPainterPath arrow = stroked(line({12, 2.5}, {12, 15}), 1.8)
                                   .united(stroked(polyline({{8.3, 6.2}, {12, 2.5}, {15.7, 6.2}}), 1.8));
    return openBox().united(arrow);
}

QPainterPath squareAndArrowDown() {
    const QPainterPath arrow = stroked(line({12, 2.5}, {12, 15}), 1.8)
                                   .united(stroked(polyline({{8.3, 11.3}, {12, 15}, {15.7, 11.3}}), 1.8));
    return openBox().united(arrow);
}

QPainterPath playFill() {
    return triangleRounded({7, 4.5}, {19.5, 12}, {7, 19.5}, 2.2);
}

// The tail is a closed triangle that starts inside the bubble and ends 3 below it, so the drawn
// shape is taller than `h`. The two cases mirror each other about the bubble's vertical centre
// line.
QPainterPath speechBubble(qreal x, qreal y, qreal w, qreal h, bool tailLeft) {
    QPainterPath bubble = roundedRect(x, y, w, h, 4);
    const qreal bottom = y + h;
    const QPainterPath tail = tailLeft
                                  ? polyline({{x + 2, bottom - 2}, {x + 1.5, bottom + 3}, {x + 6.5, bottom - 0.5}}, true)
                                  : polyline({{x + w - 2, bottom - 2}, {x + w - 1.5, bottom + 3}, {x + w - 6.5, bottom - 0.5}}, true);
    return bubble.united(tail);
}

QPainterPath bubblesWithExclamation() {
    const QPainterPath left = speechBubble(2, 2.5, 13.5, 10, true);
    const QPainterPath right = speechBubble(8.5, 9, 13.5, 10, false);
    const QPainterPath mark = roundedRect(14.45, 10.8, 1.6, 4.6, 0.8).united(circle({15.25, 17}, 1.05));
    // The right bubble grown by 1.3, half the stroke width. It is cut from the left outline before
    // the right bubble is added, which keeps the overlapping bubbles apart.
    const QPainterPath clearance = stroked(right, 2.6).united(right);
    return stroked(left, 1.6).subtracted(clearance).united(right.subtracted(mark));
}

QPainterPath envelopeFill() {
    return roundedRect(2.5, 5, 19, 14, 2.2)
        .subtracted(stroked(polyline({{3.5, 6.5}, {12, 13.2}, {20.5, 6.5}}), 1.5));
}

QPainterPath paperplaneFill() {
    const QPainterPath plane = polyline({{21.5, 2.5}, {2.5, 10.2}, {10.3, 13.7}, {13.8, 21.5}}, true);
    // The stroke rounds and thickens the plane first; the groove from the inner notch to the nose
    // is cut last, or the stroke could fill it again.
    return plane.united(stroked(plane, 1.2)).subtracted(stroked(line({10.3, 13.7}, {21.5, 2.5}), 1.1));
}

QPainterPath wifiSlash() {
    QPainterPath waves;
    for (qreal radius : {5.0, 9.5, 14.0}) {
        // The rings share the centre (12, 19), and each arc covers the 90 degrees around straight
        // up. The largest radius, 14, puts the top of its centre line at y = 5.
        const QRectF ring(12 - radius, 19 - radius, 2 * radius, 2 * radius);
        QPainterPath arc;
        arc.arcMoveTo(ring, 45);
        arc.arcTo(ring, 45, 90);
        waves = waves.united(stroked(arc, 2));
    }
    return slashThrough(waves.united(circle({12, 18.6}, 1.7)));
}

using Drawing = QPainterPath (*)();

// `name` is only a view, so it must refer to text that outlives the table, as the string literals
// below do. `draw` builds a fresh path on each call.
struct Entry {
    std::string_view name;
    Drawing draw;
};

// The order here is the order names() reports. Lookup compares names one by one, so it needs no
// sorting, but if a name appeared twice only the first entry would be found.
constexpr std::array table{
    Entry{"arrow.clockwise", &arrowClockwise},
    Entry{"bubble.left.and.exclamationmark.bubble.right", &bubblesWithExclamation},
    Entry{"checkmark.circle.fill", &checkmarkCircleFill},
    Entry{"checkmark.shield.fill", &checkmarkShieldFill},
    Entry{"cylinder.split.1x2.fill", &cylinderSplitFill},
    Entry{"doc.badge.gearshape", &docBadgeGearshape},
    Entry{"doc.on.doc", &docOnDoc},
    Entry{"doc.text.fill", &docTextFill},
    Entry{"envelope.fill", &envelopeFill},
    Entry{"exclamationmark.triangle.fill", &exclamationmarkTriangleFill},
    Entry{"eye", &eye},
    Entry{"eye.slash", &eyeSlash},
    Entry{"folder", &folder},
    Entry{"folder.badge.plus", &folderBadgePlus},
    Entry{"hammer.fill", &hammerFill},
    Entry{"lock.shield.fill", &lockShieldFill},
    Entry{"magnifyingglass", &magnifyingglass},
    Entry{"paperplane.fill", &paperplaneFill},
    Entry{"play.fill", &playFill},
    Entry{"shield.checkered", &shieldCheckered},
    Entry{"sparkles", &sparkles},
    Entry{"square.and.arrow.down", &squareAndArrowDown},
    Entry{"square.and.arrow.up", &squareAndArrowUp},
    Entry{"tablecells", &tablecells},
    Entry{"tablecells.fill", &tablecellsFill},
    Entry{"wand.and.stars", &wandAndStars},
    Entry{"wifi.slash", &wifiSlash},
    Entry{"xmark", &xmark},
    Entry{"xmark.circle.fill", &xmarkCircleFill},
};

// Derived from the table at compile time, so a new entry shows up in names() without a second list
// to maintain. As a namespace-scope constant it also gives the returned span storage that stays
// valid.
constexpr auto tableNames = [] {
    std::array<std::string_view, table.size()> result{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        result[i] = table[i].name;
    }
    return result;
}();

// Exact, case-sensitive match. The result points into the constant table, so it stays valid and
// nobody frees it; an unknown name gives nullptr.
const Entry* find(std::string_view name) {
    const auto it = std::find_if(table.begin(), table.end(), [&](const Entry& entry) { return entry.name == name; });
    return it == table.end() ? nullptr : &*it;
}

// Lets a QIcon redraw the symbol at whatever size is asked for instead of scaling a stored bitmap.
// It owns a copy of the name, because the caller's view may end long before the icon does.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(std::string name, QColor color) : name_(std::move(name)), color_(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor tint = color_;
        if (mode == QIcon::Disabled) {
            // Scales the colour's own alpha rather than replacing it: an opaque colour drops to
            // 0.35, one at 0.5 to 0.175. Other modes and the on/off state leave the colour alone.
            tint.setAlphaF(tint.alphaF() * 0.35f);
        }
        // The qualifier is needed, since this class's own paint() hides the free function of the
        // same name.
        SymbolIcons::paint(*painter, name_, rect, tint);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // `size` is treated as logical pixels: 16 × 16 at scale 2 allocates 32 × 32. The ratio is
        // set before the painter opens, so drawing into a 16 × 16 rectangle fills the whole
        // pixmap.
        QPixmap result(size * scale);
        result.fill(Qt::transparent);
        result.setDevicePixelRatio(scale);
        QPainter painter(&result);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return result;
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, color_); }
    QString key() const override { return QStringLiteral("veilbrook.symbol"); }
    QString iconName() override { return QString::fromStdString(name_); }

private:
    std::string name_;
    QColor color_;
};

}  // namespace

std::span<const std::string_view> names() { return tableNames; }

bool contains(std::string_view name) { return find(name) != nullptr; }

void paint(QPainter& painter, std::string_view name, const QRectF& rect, const QColor& color) {
    const Entry* entry = find(name);
    // Leaving before save() means an unknown name or an empty rectangle does not touch the
    // painter, and the division and lookups below have valid input.
    if (entry == nullptr || rect.isEmpty()) {
        return;
    }
    const qreal side = std::min(rect.width(), rect.height());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The translation comes before the scaling, so it is in the caller's units. For a 48 × 24
    // rectangle at the origin the side is 24, the offset (12, 0) and the scale 1.
    painter.translate(rect.center().x() - side / 2, rect.center().y() - side / 2);
    painter.scale(side / box, side / box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(entry->draw());
    painter.restore();
}

// Checking the name here means an engine is created only for a symbol that can be drawn. The QIcon
// takes ownership of the new engine.
QIcon icon(std::string_view name, const QColor& color) {
    if (!contains(name)) {
        return {};
    }
    return QIcon(new SymbolIconEngine(std::string(name), color));
}

QPixmap pixmap(std::string_view name, int size, const QColor& color, qreal devicePixelRatio) {
    // Sizes below 1 are raised to 1, so the pixmap has an area to paint on. With an unknown name
    // the result is still a pixmap of the requested size, but fully transparent.
    const int side = std::max(1, size);
    QPixmap result(QSize(side, side) * devicePixelRatio);
    result.fill(Qt::transparent);
    result.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&result);
    paint(painter, name, QRectF(0, 0, side, side), color);
    return result;
}

}  // namespace veilbrook::SymbolIcons
