/*
 * Draws a two-state switch by hand, while QAbstractButton supplies the checked state and the input
 * handling. Checked, enabled and focus states are read afresh on each paint, so no copy of them
 * can go stale.
 */
#include "Views/SwitchToggle.h"

#include <QPainter>
#include <QWidget>

#include "Views/Style.h"

namespace veilbrook {

using Style::ColorRole;

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

QSize SwitchToggle::sizeHint() const { return {26, 15}; }

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize natural = sizeHint();
    // Centring on the natural size keeps the switch undistorted if the widget is given more room.
    const QRectF track((width() - natural.width()) / 2.0, (height() - natural.height()) / 2.0, natural.width(),
                       natural.height());
    const QColor trackColor = isChecked() ? Style::color(palette(), ColorRole::accent)
                                          : Style::color(palette(), ColorRole::primary, 0.15);
    QColor fill = trackColor;
    if (!isEnabled()) {
        fill.setAlphaF(fill.alphaF() * 0.4f);
    }
    Style::fillRoundedRect(painter, track, Style::capsuleRadius, fill);
    // The knob keeps 1.5 clear inside the track: 15 - 3 = 12 across, with its left edge at 1.5
    // when off and 26 - 1.5 - 12 = 12.5 when on.
    const qreal knob = track.height() - 3;
    const qreal knobX = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Style::color(palette(), ColorRole::primary, 0.12), 0.5));
    painter.setBrush(QColor(Qt::white));
    painter.drawEllipse(QRectF(knobX, track.top() + 1.5, knob, knob));
    if (hasFocus()) {
        Style::strokeRoundedRectInside(painter, track.adjusted(-2, -2, 2, 2), Style::capsuleRadius,
                                       Style::color(palette(), ColorRole::accent, 0.6), 1.5);
    }
}

}  // namespace veilbrook
