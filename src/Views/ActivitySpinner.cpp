/*
 * Animates a button by painting a ring of dots into a pixmap and setting it as the icon on each
 * timer tick. start() paints the first frame itself, so there is no wait for the first timeout,
 * and drawFrame() advances the step that the next tick uses. stop() halts only the timer, so the
 * last frame stays on the button until someone sets another icon.
 */
#include "Views/ActivitySpinner.h"

#include <QAbstractButton>
#include <QIcon>
#include <QPainter>
#include <QPixmap>

#include <cmath>
#include <numbers>

namespace veilbrook {

namespace {

constexpr int dotCount = 8;
constexpr int frameIntervalMs = 90;

}  // namespace

ActivitySpinner::ActivitySpinner(QAbstractButton& button) : QObject(&button), button_(button) {
    timer_.setInterval(frameIntervalMs);
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &ActivitySpinner::drawFrame);
}

void ActivitySpinner::start() {
    if (timer_.isActive()) return;
    step_ = 0;
    drawFrame();
    timer_.start();
}

void ActivitySpinner::stop() {
    timer_.stop();
}

void ActivitySpinner::drawFrame() {
    const QSize size = button_.iconSize();
    const qreal ratio = button_.devicePixelRatioF();
    // The pixmap is sized in device pixels but painted in logical ones: a 16-pixel icon at ratio 2
    // gets 32 real pixels.
    QPixmap frame(size * ratio);
    frame.setDevicePixelRatio(ratio);
    frame.fill(Qt::transparent);

    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const qreal radius = std::min(size.width(), size.height()) / 2.0;
    const qreal dotRadius = radius / 5.0;
    QColor colour = button_.palette().color(QPalette::ButtonText);
    for (int i = 0; i < dotCount; ++i) {
        // The leading dot is opaque; the ones behind it fade out.
        const int age = (step_ - i + dotCount) % dotCount;
        // At step 2, dot 2 has age 0 and alpha 1.0, while dot 3 has age 7 and alpha 0.2.
        colour.setAlphaF(1.0 - 0.8 * age / (dotCount - 1));
        painter.setBrush(colour);
        const qreal angle = 2 * std::numbers::pi * i / dotCount;
        // Sine for x and negated cosine for y put dot 0 at the top and run clockwise, since y
        // grows downward.
        const QPointF offset(std::sin(angle) * (radius - dotRadius), -std::cos(angle) * (radius - dotRadius));
        painter.drawEllipse(centre + offset, dotRadius, dotRadius);
    }
    painter.end();

    button_.setIcon(QIcon(frame));
    step_ = (step_ + 1) % dotCount;
}

}  // namespace veilbrook
