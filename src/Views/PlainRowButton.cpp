/*
 * Lets a button take its size from whatever layout is installed on it, while it paints its own
 * background, pressed shade and focus ring. Child widgets are made transparent to the mouse as
 * they are added, so clicks on them reach the button.
 */
#include "Views/PlainRowButton.h"

#include <QChildEvent>
#include <QLayout>
#include <QPainter>
#include <QWidget>

namespace veilbrook {

using Style::ColorRole;
using Style::Tint;

PlainRowButton::PlainRowButton(QWidget* parent) : QAbstractButton(parent) {
    // Vertically the size hint is a minimum: the row may grow but is not squeezed below it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void PlainRowButton::setBackgroundTint(Tint tint) {
    if (tint == background_) {
        return;
    }
    background_ = tint;
    update();
}

void PlainRowButton::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

QSize PlainRowButton::sizeHint() const {
    return layout() != nullptr ? layout()->sizeHint() : QSize(0, 0);
}

QSize PlainRowButton::minimumSizeHint() const {
    return layout() != nullptr ? layout()->minimumSize() : QSize(0, 0);
}

// A label that wraps (a subtitle of several lines) makes the row as tall as its width needs.
bool PlainRowButton::hasHeightForWidth() const { return layout() != nullptr && layout()->hasHeightForWidth(); }

int PlainRowButton::heightForWidth(int width) const {
    // Without a layout the base class answers.
    return layout() != nullptr ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

void PlainRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted from the bottom up: the tint, a 6% shade while pressed, then the focus ring, so the
    // ring stays visible over both.
    Style::fillRoundedRect(painter, rect(), cornerRadius_, Style::color(palette(), background_));
    if (isDown()) {
        Style::fillRoundedRect(painter, rect(), cornerRadius_, Style::color(palette(), ColorRole::primary, 0.06));
    }
    if (hasFocus()) {
        Style::strokeRoundedRectInside(painter, rect(), cornerRadius_, Style::color(palette(), ColorRole::accent, 0.6), 1.5);
    }
}

void PlainRowButton::childEvent(QChildEvent* event) {
    // The label's parts never take the click away from the row.
    if (event->added() && event->child()->isWidgetType()) {
        // The attribute also covers the child's own descendants, so marking direct children is
        // enough.
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAbstractButton::childEvent(event);
}

}  // namespace veilbrook
