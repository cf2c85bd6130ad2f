/*
 * Draws a row of equal segments and turns clicks and arrow keys into a selection. segmentRect() is
 * the single source of geometry: painting, hit testing and labelFits() all use it, so they agree
 * on where a segment lies. User input goes through choose(), which updates the index and emits
 * `activated`, while setCurrentIndex() called from code stays silent.
 */
#include "Views/SegmentedPicker.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "Views/Style.h"

namespace veilbrook {

using Style::ColorRole;

// The fixed policy holds the widget at its sizeHint() in a layout. Strong focus accepts both Tab
// and clicks, which the arrow keys depend on.
SegmentedPicker::SegmentedPicker(const QStringList& labels, QWidget* parent) : QWidget(parent), labels_(labels) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void SegmentedPicker::setCurrentIndex(int index) {
    // An index out of range is ignored, so with no labels every call is.
    if (index < 0 || index >= count() || index == currentIndex_) {
        return;
    }
    currentIndex_ = index;
    update();
}

QRect SegmentedPicker::segmentRect(int index) const {
    if (count() == 0) {
        return {};
    }
    const int segmentWidth = width() / count();
    const int left = index * segmentWidth;
    // The last segment takes the remainder of the division: a width of 100 with three labels gives
    // 33, 33 and 34.
    const int right = index == count() - 1 ? width() : left + segmentWidth;
    return QRect(left, 0, right - left, height());
}

namespace {

// Inset of a segment's highlight and of its label inside the segment.
constexpr int segmentInset = 2;
constexpr int segmentLabelPadding = 4;

}  // namespace

// Uses the same room as paintEvent() leaves for the text: a segment 60 wide has 60 - 4 - 8 = 48
// for its label. An index out of range reads as an empty label.
bool SegmentedPicker::labelFits(int index) const {
    const qreal room = segmentRect(index).width() - 2 * segmentInset - 2 * segmentLabelPadding;
    return QFontMetricsF(font()).horizontalAdvance(labels_.value(index)) <= room;
}

QSize SegmentedPicker::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& label : labels_) {
        widest = std::max(widest, metrics.horizontalAdvance(label));
    }
    // Every segment is as wide as the widest label needs, with room to breathe.
    const int segment = static_cast<int>(std::ceil(widest)) + 2 * segmentInset + 2 * segmentLabelPadding + 8;
    return {segment * std::max(1, count()), static_cast<int>(std::ceil(metrics.height())) + 8};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    Style::fillRoundedRect(painter, frame, 6, Style::color(palette(), ColorRole::controlBackground));
    Style::strokeRoundedRectInside(painter, frame, 6, Style::color(palette(), ColorRole::separator, 2.0), 1);
    painter.setFont(font());
    for (int i = 0; i < count(); ++i) {
        const QRectF segment = QRectF(segmentRect(i)).adjusted(segmentInset, segmentInset, -segmentInset, -segmentInset);
        const bool selected = i == currentIndex_;
        if (selected) {
            Style::fillRoundedRect(painter, segment, 4.5, Style::color(palette(), ColorRole::accent));
        } else if (i > 0 && i - 1 != currentIndex_) {
            painter.setPen(QPen(Style::color(palette(), ColorRole::separator, 2.0), 1));
            // Subtracting 2 undoes the inset, which puts the line on the boundary between the
            // segments.
            painter.drawLine(QPointF(segment.left() - 2, segment.top() + 3), QPointF(segment.left() - 2, segment.bottom() - 3));
        }
        painter.setPen(selected ? palette().color(QPalette::HighlightedText) : Style::color(palette(), ColorRole::primary));
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font()).elidedText(labels_[i], Qt::ElideRight, segment.width() - 2 * segmentLabelPadding));
    }
    // Drawn last so that the focus ring lies over the segments.
    if (hasFocus()) {
        Style::strokeRoundedRectInside(painter, frame, 6, Style::color(palette(), ColorRole::accent, 0.6), 1.5);
    }
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    for (int i = 0; i < count(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            choose(i);
            return;
        }
    }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left && currentIndex_ > 0) {
        choose(currentIndex_ - 1);
    } else if (event->key() == Qt::Key_Right && currentIndex_ + 1 < count()) {
        choose(currentIndex_ + 1);
    } else {
        // At either end the arrow key goes to the base class instead of wrapping around.
        QWidget::keyPressEvent(event);
    }
}

// The index is set first, so a slot that reads currentIndex() sees the new value. Choosing the
// segment already selected emits the signal again.
void SegmentedPicker::choose(int index) {
    setCurrentIndex(index);
    emit activated(index);
}

}  // namespace veilbrook
