/*
 * Turns text styles and colour roles into concrete fonts and colours, and draws the rounded
 * shapes. Font sizes scale with the application font and are held above the small size from
 * smallFontPointSize. Colours start from the caller's palette in color; textColor goes further for
 * secondary text, raising its opacity until contrastRatio is high enough on a set of backgrounds.
 * Two function-local caches, for the small size and for secondary text colours, are
 * unsynchronised, so these functions belong on the GUI thread.
 */
#include "Views/Style.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace veilbrook::Style {

namespace {

// Sizes of the text styles relative to body text (13 : 22, 17, 15, 13, 13, 12, 10, 10).
qreal sizeRatio(TextStyle style) {
    switch (style) {
    case TextStyle::title: return 22.0 / 13.0;
    case TextStyle::title2: return 17.0 / 13.0;
    case TextStyle::title3: return 15.0 / 13.0;
    case TextStyle::headline: return 1.0;
    case TextStyle::body: return 1.0;
    case TextStyle::callout: return 12.0 / 13.0;
    case TextStyle::caption: return 10.0 / 13.0;
    case TextStyle::caption2: return 10.0 / 13.0;
    }
    return 1.0;
}

// pointSizeF is -1 for a font sized in pixels, which leads to the conversion below: 16 pixels
// become 12 points. The lower bound of 1 pixel keeps the result positive.
qreal bodyPointSize(const QFont& applicationFont) {
    if (applicationFont.pointSizeF() > 0) {
        return applicationFont.pointSizeF();
    }
    // A pixel-sized application font: 96 logical dots per inch make 0.75 points a pixel.
    return std::max(1, applicationFont.pixelSize()) * 0.75;
}

// The small system font of the platform the layout was drawn for is 11 points beside 13.
constexpr qreal smallToBodyRatio = 11.0 / 13.0;

QColor withAlpha(QColor color, qreal alpha) {
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * alpha, 0.0, 1.0)));
    return color;
}

}  // namespace

QFont font(const FontSpec& wanted) {
    const QFont applicationFont = QGuiApplication::font();
    QFont result = applicationFont;
    if (wanted.design == Design::monospaced) {
        const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Only the families come from the fixed font; the size still follows the application font,
        // so both designs match. Some fonts report a single family and an empty list, hence the
        // fallback.
        result.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
        result.setStyleHint(QFont::Monospace);
        result.setFixedPitch(true);
    }
    // With 13-point body text, caption asks for 10 points; if the small size is 11, the text is
    // drawn at 11.
    result.setPointSizeF(std::max(bodyPointSize(applicationFont) * sizeRatio(wanted.style), smallFontPointSize()));
    QFont::Weight weight = wanted.weight;
    // Normal counts as "not specified" for a headline. An explicit DemiBold is kept, but a
    // headline cannot be requested in normal weight.
    if (wanted.style == TextStyle::headline && weight == QFont::Normal) {
        weight = QFont::Bold;
    }
    result.setWeight(weight);
    result.setItalic(wanted.italic);
    return result;
}

qreal smallFontPointSize() {
    const qreal body = bodyPointSize(QGuiApplication::font());
    // Every font of every view passes here; the desktop's font is asked once per body size.
    static qreal cachedBody = -1;
    static qreal cachedSmall = 0;
    if (body == cachedBody) {
        return cachedSmall;
    }
    const QFont small = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    // A font with neither size set gives a negative value here, which the test for named > 0
    // rejects.
    const qreal named = small.pointSizeF() > 0 ? small.pointSizeF() : small.pixelSize() * 0.75;
    // A "small" font no smaller than body text is a platform default, not a small size.
    cachedBody = body;
    // For 13-point body text, a named size of 9 is used as it is, while a named size of 13 is
    // replaced by 13 * 11 / 13 = 11.
    cachedSmall = named > 0 && named < body ? named : body * smallToBodyRatio;
    return cachedSmall;
}

bool isDarkPalette(const QPalette& palette) {
    // Lightness runs from 0 to 255, so the window colour is judged against the middle of the
    // range.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor color(const QPalette& palette, Tint tint) {
    const bool dark = isDarkPalette(palette);
    const QColor label = palette.color(QPalette::WindowText);
    QColor base;
    switch (tint.role) {
    // Returned early because transparent stays transparent at any opacity.
    case ColorRole::clear: return QColor(Qt::transparent);
    case ColorRole::accent: base = palette.color(QPalette::Highlight); break;
    case ColorRole::primary: base = label; break;
    case ColorRole::secondary: base = withAlpha(label, dark ? 0.55 : 0.5); break;
    case ColorRole::tertiary: base = withAlpha(label, dark ? 0.25 : 0.26); break;
    case ColorRole::separator: base = withAlpha(label, dark ? 0.15 : 0.1); break;
    case ColorRole::windowBackground: base = palette.color(QPalette::Window); break;
    case ColorRole::controlBackground: base = palette.color(QPalette::Base); break;
    case ColorRole::textBackground: base = palette.color(QPalette::Base); break;
    // The system colours, in their light and dark appearances.
    case ColorRole::red: base = dark ? QColor(255, 69, 58) : QColor(255, 59, 48); break;
    case ColorRole::orange: base = dark ? QColor(255, 159, 10) : QColor(255, 149, 0); break;
    case ColorRole::green: base = dark ? QColor(50, 215, 75) : QColor(40, 205, 65); break;
    }
    return withAlpha(base, tint.opacity);
}

namespace {

// Undoes the sRGB transfer curve for a channel from 0 to 1; luminance may only be summed from
// linear values.
qreal linearChannel(qreal value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// Blends the foreground by its alpha and returns an opaque colour. The background's own alpha is
// ignored, so it has to be opaque.
QColor laidOver(const QColor& foreground, const QColor& background) {
    const qreal alpha = foreground.alphaF();
    const auto mix = [alpha](qreal front, qreal back) { return front * alpha + back * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(foreground.redF(), background.redF())),
                            static_cast<float>(mix(foreground.greenF(), background.greenF())),
                            static_cast<float>(mix(foreground.blueF(), background.blueF())));
}

}  // namespace

qreal relativeLuminance(const QColor& color) {
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF()) +
           0.0722 * linearChannel(color.blueF());
}

qreal contrastRatio(const QColor& foreground, const QColor& background) {
    const qreal front = relativeLuminance(laidOver(foreground, background));
    const qreal back = relativeLuminance(background);
    // The lighter luminance goes on top, so the order of the colours does not matter and the ratio
    // is never below 1. Black on white gives 1.05 / 0.05 = 21.
    return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

namespace {

QColor readableSecondaryText(const QPalette& palette, Tint tint) {
    QColor text = color(palette, tint);
    const QColor window = palette.color(QPalette::Window);
    // The tinted entries are flattened onto the window colour because contrastRatio needs opaque
    // backgrounds. The accent at 0.14 is the tint of a selected table row in the sidebar.
    const std::array backgrounds{
        window,
        palette.color(QPalette::Base),
        laidOver(color(palette, ColorRole::accent, 0.14), window),
        laidOver(color(palette, ColorRole::secondary, 0.1), window),
    };
    const auto readable = [&](const QColor& candidate) {
        return std::all_of(backgrounds.begin(), backgrounds.end(),
                           [&](const QColor& back) { return contrastRatio(candidate, back) >= minimumTextContrast; });
    };
    // Raise the opacity step by step; the label colour itself is the last resort.
    while (!readable(text) && text.alphaF() < 1.0f) {
        // On white alone, black at 0.5 has a ratio of about 4.0 and reaches about 4.6 at 0.54,
        // after two steps. The cap at 1.0 ends the loop even if no opacity is enough.
        text.setAlphaF(std::min(1.0f, text.alphaF() + 0.02f));
    }
    return text;
}

}  // namespace

QColor textColor(const QPalette& palette, Tint tint) {
    if (tint.role != ColorRole::secondary) {
        return color(palette, tint);
    }
    // Painting asks for the same few colours over and over; the views live on one thread.
    struct Entry {
        qint64 palette;
        qreal opacity;
        QColor color;
    };
    static std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        // The role needs no place in the key, since only secondary tints get this far. A modified
        // palette gets a new cacheKey, so its old entries no longer match.
        if (entry.palette == palette.cacheKey() && entry.opacity == tint.opacity) {
            return entry.color;
        }
    }
    // Outdated palettes are never removed one by one; emptying the cache at 32 entries bounds both
    // its memory and the linear search. Colours are returned by value, so clearing does not affect
    // callers.
    if (cache.size() >= 32) {
        cache.clear();
    }
    cache.push_back(Entry{palette.cacheKey(), tint.opacity, readableSecondaryText(palette, tint)});
    return cache.back().color;
}

void fillRoundedRect(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill) {
    if (fill.alpha() == 0 || rect.isEmpty()) {
        return;
    }
    const qreal r = radius < 0 ? std::min(rect.width(), rect.height()) / 2 : radius;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect, r, r);
    painter.restore();
}

void strokeRoundedRectInside(QPainter& painter, const QRectF& rect, qreal radius, const QColor& stroke,
                             qreal lineWidth) {
    if (stroke.alpha() == 0 || rect.isEmpty() || lineWidth <= 0) {
        return;
    }
    // A pen is centred on its path, so the path moves in by half the line width and the radius
    // shrinks by as much. A 100 by 20 capsule with a 2-point line is drawn as 98 by 18 with radius
    // 9, and its outer edge keeps radius 10.
    const QRectF inner = rect.adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2, -lineWidth / 2);
    const qreal outerRadius = radius < 0 ? std::min(rect.width(), rect.height()) / 2 : radius;
    const qreal r = std::max<qreal>(0, outerRadius - lineWidth / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(stroke, lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(inner, r, r);
    painter.restore();
}

QString revealInFileViewerTitle() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Reveal in Finder");
#else
    return QStringLiteral("Show in Folder");
#endif
}

QString fileViewerName() {
#ifdef Q_OS_MACOS
    return QStringLiteral("Finder");
#else
    return QStringLiteral("the file manager");
#endif
}

QString shortcutText(const QKeySequence& sequence) {
    // NativeText gives the symbols of the Mac or names such as "Ctrl+C" elsewhere; an empty
    // sequence gives an empty string.
    return sequence.toString(QKeySequence::NativeText);
}

}  // namespace veilbrook::Style
