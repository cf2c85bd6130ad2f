/*
 * Paints a filled shape with a border behind whatever child widgets it holds. The setters store
 * their values and schedule a repaint, and paintEvent() reads them all afresh.
 */
#include "Views/RoundedPanel.h"

#include <QPainter>

namespace veilbrook {

using Style::Tint;

RoundedPanel::RoundedPanel(QWidget* parent) : QWidget(parent) {}

RoundedPanel::RoundedPanel(Tint fill, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius) {}

void RoundedPanel::setFill(Tint fill) {
    // An unchanged fill costs no repaint.
    if (fill == fill_) {
        return;
    }
    fill_ = fill;
    update();
}

void RoundedPanel::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void RoundedPanel::setBorder(Tint tint, qreal lineWidth) {
    border_ = tint;
    borderWidth_ = lineWidth;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    if (cornerRadius_ == 0) {
        painter.fillRect(area, Style::color(palette(), fill_));
    } else {
        Style::fillRoundedRect(painter, area, cornerRadius_, Style::color(palette(), fill_));
    }
    // Drawn after the fill so that the border lies on top; by default it is clear with width 0.
    Style::strokeRoundedRectInside(painter, area, cornerRadius_, Style::color(palette(), border_), borderWidth_);
}

}  // namespace veilbrook
