#pragma once

// The workbench's look in one place: text styles derived from the application font, colours
// by role (palette roles plus the system red, orange and green), the rounded shapes the panes
// draw, and the few texts whose words depend on the running platform.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QRectF>
#include <QString>

class QKeySequence;
class QPainter;

namespace veilbrook::Style {

// The platform's text styles; every size follows the application font's size (body), and none
// is smaller than the platform's small font size.
enum class TextStyle { title, title2, title3, headline, body, callout, caption, caption2 };

// The platform's small font size in points for the current application font: the smallest
// readable size the desktop names, or 11/13 of body text where it names none below body text.
qreal smallFontPointSize();

enum class Design { standard, monospaced };

struct FontSpec {
    TextStyle style = TextStyle::body;
    QFont::Weight weight = QFont::Normal;   // headline brings its own bold weight
    Design design = Design::standard;
    bool italic = false;
};

QFont font(const FontSpec& wanted);
inline QFont font(TextStyle style, QFont::Weight weight = QFont::Normal, Design design = Design::standard) {
    return font(FontSpec{.style = style, .weight = weight, .design = design});
}
inline QFont monospacedFont(TextStyle style, QFont::Weight weight = QFont::Normal) {
    return font(style, weight, Design::monospaced);
}

// Colours named by role. `separator` is the colour of dividers.
enum class ColorRole {
    clear, accent, primary, secondary, tertiary, separator,
    windowBackground, controlBackground, textBackground,
    red, orange, green
};

// A role with an opacity on top of the role's own.
struct Tint {
    ColorRole role = ColorRole::primary;
    qreal opacity = 1.0;

    bool operator==(const Tint&) const = default;
};

bool isDarkPalette(const QPalette& palette);
QColor color(const QPalette& palette, Tint tint);
inline QColor color(const QPalette& palette, ColorRole role, qreal opacity = 1.0) {
    return color(palette, Tint{role, opacity});
}

// WCAG 2 contrast: relative luminance of an opaque colour, and the ratio of a foreground (its
// alpha laid over the background) against an opaque background, from 1 to 21.
qreal relativeLuminance(const QColor& color);
qreal contrastRatio(const QColor& foreground, const QColor& background);
// WCAG AA for body-size and small text.
inline constexpr qreal minimumTextContrast = 4.5;

// The colour text of `tint` is drawn in: `color()`, except that secondary text is made just
// opaque enough to keep minimumTextContrast on the backgrounds it sits on (window, controls,
// a selected row, a shaded chip).
QColor textColor(const QPalette& palette, Tint tint);

// Rounded shapes. A radius below 0 draws a capsule (radius = half the shorter side).
inline constexpr qreal capsuleRadius = -1;
void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill);
// A border drawn inside the shape, so that it never leaves the rectangle.
void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& stroke,
                             qreal lineWidth);

// Texts that name the platform's own tools.
QString revealInFileViewerTitle();
// "the file manager" here, "Finder" on the Mac.
QString fileViewerName();
// The platform's own rendering of a shortcut, for help texts and placeholders.
QString shortcutText(const QKeySequence& sequence);

}  // namespace veilbrook::Style
