/*
 * Keeps the height at one pixel while the width stretches, and looks the colour up at each paint,
 * so a palette change shows.
 */
#include "Views/Divider.h"

#include <QPainter>

#include "Views/Style.h"

namespace veilbrook {

using Style::ColorRole;

Divider::Divider(qreal opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Style::color(palette(), ColorRole::separator, opacity_));
}

}  // namespace veilbrook
