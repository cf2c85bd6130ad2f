/*
 * Measures and paints a small filled label that can carry a dot and a symbol ahead of its text.
 * The setters store a value and then ask for a new layout, a repaint or both, depending on what
 * the value affects. sizeHint and paintEvent walk the same sequence of padding, dot, symbol and
 * text, so a change to one has to be matched in the other or the text gets too little room.
 */
#include "Views/ChipLabel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"

namespace veilbrook {

using Style::Tint;

ChipLabel::ChipLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipLabel::setText(const QString& text) {
    // Setting the same text again costs neither a layout pass nor a repaint.
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void ChipLabel::setTextTint(Tint tint) {
    textTint_ = tint;
    update();
}

void ChipLabel::setFillTint(Tint tint) {
    fillTint_ = tint;
    update();
}

void ChipLabel::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void ChipLabel::setPadding(int horizontal, int vertical) {
    horizontalPadding_ = horizontal;
    verticalPadding_ = vertical;
    updateGeometry();
}

void ChipLabel::setSpacing(int spacing) {
    spacing_ = spacing;
    updateGeometry();
}

void ChipLabel::setDot(std::optional<Tint> tint, qreal diameter) {
    dotTint_ = tint;
    dotDiameter_ = diameter;
    updateGeometry();
    update();
}

void ChipLabel::setSymbol(std::string_view symbol) {
    symbol_ = std::string(symbol);
    updateGeometry();
    update();
}

QSize ChipLabel::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal width = metrics.horizontalAdvance(text_);
    qreal height = metrics.height();
    if (dotTint_) {
        width += dotDiameter_ + spacing_;
        height = std::max(height, dotDiameter_);
    }
    if (!symbol_.empty()) {
        width += symbolSide(font()) + spacing_;
    }
    // Fractions are rounded up and one spare pixel is added, so rounding can't force an ellipsis.
    // Text 40.2 wide with padding 6 and no dot gives 41 + 12 + 1 = 54.
    return {static_cast<int>(std::ceil(width)) + 2 * horizontalPadding_ + 1,
            static_cast<int>(std::ceil(height)) + 2 * verticalPadding_};
}

void ChipLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize natural = sizeHint();
    // The chip keeps its natural height, centred, and sits at the left edge. A wider widget leaves
    // blank space on the right; a narrower one shrinks the chip and the text is elided.
    const QRectF chip(0, (height() - natural.height()) / 2.0, std::min(width(), natural.width()), natural.height());
    Style::fillRoundedRect(painter, chip, cornerRadius_, Style::color(palette(), fillTint_));

    qreal x = chip.left() + horizontalPadding_;
    const qreal centreY = chip.center().y();
    if (dotTint_) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Style::color(palette(), *dotTint_));
        painter.drawEllipse(QRectF(x, centreY - dotDiameter_ / 2, dotDiameter_, dotDiameter_));
        x += dotDiameter_ + spacing_;
    }
    const QColor textColor = Style::textColor(palette(), textTint_);
    if (!symbol_.empty()) {
        const int side = symbolSide(font());
        SymbolIcons::paint(painter, symbol_, QRectF(x, centreY - side / 2.0, side, side), textColor);
        x += side + spacing_;
    }
    painter.setFont(font());
    painter.setPen(textColor);
    const QRectF textRect(x, chip.top(), chip.right() - horizontalPadding_ - x + 1, chip.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, textRect.width()));
}

void ChipLabel::changeEvent(QEvent* event) {
    // The size hint is measured with the current font, so the layout must ask for it again.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace veilbrook
