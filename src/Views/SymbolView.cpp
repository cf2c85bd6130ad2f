/*
 * Shows one named symbol, sized from a font, in a tint resolved against the palette at paint time.
 * The setters store their value and ask for a repaint, a new layout or both, depending on what the
 * value affects.
 */
#include "Views/SymbolView.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "Views/SymbolIcons.h"

namespace veilbrook {

using Style::Tint;

int symbolSide(const QFont& font) {
    // An ascent of 12 gives 12.6, rounded to 13; tiny fonts stop at 8.
    return std::max(8, static_cast<int>(std::lround(QFontMetricsF(font).ascent() * 1.05)));
}

SymbolView::SymbolView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SymbolView::SymbolView(std::string_view symbol, const QFont& sizedLike, Tint tint, QWidget* parent)
    : SymbolView(parent) {
    symbol_ = std::string(symbol);
    tint_ = tint;
    side_ = symbolSide(sizedLike);
}

void SymbolView::setSymbol(std::string_view symbol) {
    if (symbol == symbol_) {
        return;
    }
    symbol_ = std::string(symbol);
    update();
}

void SymbolView::setTint(Tint tint) {
    if (tint == tint_) {
        return;
    }
    tint_ = tint;
    update();
}

void SymbolView::setSymbolSize(const QFont& font) {
    // The font is measured once and not kept, so a later font change needs another call.
    side_ = symbolSide(font);
    updateGeometry();
    update();
}

void SymbolView::setFrameWidth(int width) {
    frameWidth_ = width;
    updateGeometry();
}

// A frame narrower than the symbol has no effect; a wider one only adds room at the sides.
QSize SymbolView::sizeHint() const { return {std::max(side_, frameWidth_), side_}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF square((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_);
    SymbolIcons::paint(painter, symbol_, square, Style::color(palette(), tint_));
}

}  // namespace veilbrook
