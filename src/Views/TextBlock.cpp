/*
 * Wraps and paints plain text in one font and tint, optionally limited to a number of lines.
 * layoutLines() is the core: the height calculation, the cut test and painting all use its result,
 * so they agree on the line breaks. It runs anew on each call, and setters that can change the
 * size therefore also request a new layout.
 */
#include "Views/TextBlock.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace veilbrook {

using Style::Tint;

TextBlock::TextBlock(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth(), and wrapped text would not get
    // its extra height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TextBlock::TextBlock(const QString& text, const QFont& font, Tint tint, QWidget* parent) : TextBlock(parent) {
    setFont(font);
    text_ = text;
    tint_ = tint;
}

void TextBlock::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    updateGeometry();
    update();
}

void TextBlock::setTint(Tint tint) {
    tint_ = tint;
    update();
}

void TextBlock::setMaximumLineCount(int lines) {
    // Zero means no limit, and negative values are treated the same way.
    maximumLineCount_ = std::max(0, lines);
    updateGeometry();
    update();
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

QStringList TextBlock::layoutLines(int width) const {
    QStringList lines;
    if (text_.isEmpty()) {
        return lines;
    }
    const QFontMetricsF metrics(font());
    const qreal available = std::max(1, width);
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The width must be set before the line's range is read, because it decides where the
            // line breaks.
            line.setLineWidth(available);
            lines << paragraph.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        if (paragraph.isEmpty()) {
            lines << QString();
        }
    }
    if (maximumLineCount_ > 0 && lines.size() > maximumLineCount_) {
        const QString rest = QStringList(lines.mid(maximumLineCount_ - 1)).join(QString());
        lines = lines.mid(0, maximumLineCount_ - 1);
        lines << metrics.elidedText(rest.simplified(), Qt::ElideRight, available);
    }
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
    }
    return lines;
}

bool TextBlock::isCut() const {
    if (maximumLineCount_ > 0) {
        return false;
    }
    const qreal needed = QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(layoutLines(width()).size());
    // Rounding down ignores a missing fraction of a pixel: 3 lines of 15.6 need 46.8, and a height
    // of 46 still counts as enough.
    return std::floor(needed) > height();
}

int TextBlock::heightForWidth(int width) const {
    const qsizetype count = layoutLines(width).size();
    // Rounds up so the last line fits: 3 lines of 15.6 give 47. Empty text has no lines and gives
    // 0.
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(count)));
}

QSize TextBlock::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    }
    // The spare pixel keeps the widest paragraph from wrapping through rounding. Wider text is
    // held at 360, and the height is then worked out for that width.
    const int width = std::min(static_cast<int>(std::ceil(widest)) + 1, 360);
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
    const int width = std::min(sizeHint().width(), 60);
    return {width, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(Style::textColor(palette(), tint_));
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QString& line : layoutLines(width())) {
        // Each string is already one wrapped line, so the single-line flag stops Qt from breaking
        // it again.
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()),
                         static_cast<int>(alignment_ | Qt::AlignTop) | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

void TextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The font affects both the line breaks and the line height, so the earlier size hint no
        // longer holds.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

}  // namespace veilbrook
