/*
 * Draws one line of text, giving up size before it gives up characters. Everything is measured
 * afresh from the current font, text and width: sizeHint asks for room for the full text,
 * fittedFont picks a size for the width actually given, and paintEvent and isElided both start
 * from that font, so they agree on whether the text fits. Setters that can alter the wanted size
 * call updateGeometry as well as update.
 */
#include "Views/TextLine.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>

namespace veilbrook {

using Style::Tint;

TextLine::TextLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TextLine::TextLine(const QString& text, const QFont& font, Tint tint, QWidget* parent)
    : TextLine(parent) {
    setFont(font);
    text_ = text;
    tint_ = tint;
}

void TextLine::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void TextLine::setTint(Tint tint) {
    if (tint == tint_) {
        return;
    }
    tint_ = tint;
    update();
}

void TextLine::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    elideModeChosen_ = true;
    updateGeometry();
    update();
}

void TextLine::setMinimumScaleFactor(qreal factor) {
    minimumScaleFactor_ = std::clamp<qreal>(factor, 0.1, 1.0);
    updateGeometry();
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QSize TextLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    // Rounded up with one spare pixel, so a line given exactly its hinted width is not cut by
    // rounding: an advance of 80.3 asks for 82.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1,
            static_cast<int>(std::ceil(metrics.height()))};
}

QSize TextLine::minimumSizeHint() const {
    const QSize full = sizeHint();
    if (elideMode_ == Qt::ElideNone) {
        return full;
    }
    const QFontMetricsF metrics(font());
    // In the eliding modes a layout may squeeze the line down to a lone ellipsis, or to the text
    // itself when that is narrower still.
    const int ellipsis = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))) + 1;
    return {std::min(full.width(), ellipsis), full.height()};
}

QFont TextLine::fittedFont() const {
    QFont shown = font();
    const qreal available = width();
    const qreal fullWidth = QFontMetricsF(shown).horizontalAdvance(text_);
    if (fullWidth <= available || minimumScaleFactor_ >= 1.0 || fullWidth <= 0) {
        return shown;
    }
    // Glyph sizes snap to whole pixels, so the proportional size may come out no narrower:
    // keep stepping down until the text fits or the minimum scale is reached.
    const qreal fullSize = shown.pointSizeF();
    const qreal smallest = fullSize * minimumScaleFactor_;
    // With 10 pt text 200 wide, 150 available and a factor of 0.5, this starts at 7.5 pt and goes
    // down by 0.2 pt a step. The floor of 5 pt ends the loop even if the text never fits.
    qreal size = std::max(smallest, fullSize * available / fullWidth);
    for (;;) {
        shown.setPointSizeF(size);
        if (size <= smallest || QFontMetricsF(shown).horizontalAdvance(text_) <= available) {
            return shown;
        }
        size = std::max(smallest, size - fullSize * 0.02);
    }
}

bool TextLine::isElided() const { return QFontMetricsF(fittedFont()).horizontalAdvance(text_) > width(); }

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont shown = fittedFont();
    const qreal available = width();
    const QFontMetricsF metrics(shown);
    const QString visible = metrics.horizontalAdvance(text_) > available ? metrics.elidedText(text_, elideMode_, available) : text_;
    painter.setFont(shown);
    painter.setPen(Style::textColor(palette(), tint_));
    painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, visible);
}

void TextLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace veilbrook
