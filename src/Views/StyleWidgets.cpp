/*
 * Draws and measures the small text, symbol, chip, panel, button and picker widgets, with colours
 * looked up through Style from the widget's palette. Setters store a value, then call
 * updateGeometry() where the size hint may change and update() where the look may change. Layouts
 * read sizeHint() and, for wrapped text, heightForWidth(); paintEvent() later repeats the same
 * measurements at the real width, so the two sides have to change together. Free functions at
 * either end convert strings, size symbols to a font, centre a widget in a column and dress a push
 * button.
 */
#include "Views/StyleWidgets.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Views/SymbolIcons.h"

namespace veilbrook {

using Style::ColorRole;
using Style::Tint;

QString toQString(std::string_view text) {
    // The length is passed explicitly because a string_view need not end in a null byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toStdString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Copies by byte count, so a null character inside the text does not end the result early.
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

int symbolSide(const QFont& font) {
    // Slightly taller than the font's ascent and never below 8 pixels: an ascent of 12 gives 12.6,
    // rounded to 13, while an ascent of 6 gives 6 and is raised to 8.
    return std::max(8, static_cast<int>(std::lround(QFontMetricsF(font).ascent() * 1.05)));
}

// MARK: TextLine

TextLine::TextLine(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

TextLine::TextLine(const QString& text, const QFont& font, Tint tint, QWidget* parent)
    : TextLine(parent) {
    // The fields are set directly instead of through the setters, since nothing has been measured
    // or painted yet that would need refreshing.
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
    // Recorded even when the mode equals the default ElideRight, because promisesFullText()
    // depends on the choice having been made, not on which mode it was.
    elideModeChosen_ = true;
    updateGeometry();
    update();
}

void TextLine::setMinimumScaleFactor(qreal factor) {
    // Clamped so that fittedFont() has a target size above zero and never enlarges the text; 1.0
    // turns shrinking off.
    minimumScaleFactor_ = std::clamp<qreal>(factor, 0.1, 1.0);
    updateGeometry();
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// Width of the whole text at the unshrunk font, rounded up with one spare pixel so that rounding
// does not trigger an ellipsis: an advance of 80.3 gives 82.
QSize TextLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_))) + 1,
            static_cast<int>(std::ceil(metrics.height()))};
}

// Lets a layout squeeze the line down to a lone ellipsis, or to the text itself if that is
// narrower. With ElideNone there is no ellipsis to fall back on, so the full width is the minimum.
QSize TextLine::minimumSizeHint() const {
    const QSize full = sizeHint();
    if (elideMode_ == Qt::ElideNone) {
        return full;
    }
    const QFontMetricsF metrics(font());
    const int ellipsis = static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("…")))) + 1;
    return {std::min(full.width(), ellipsis), full.height()};
}

// Depends on the current width(), so the result can differ after each resize. Both isElided() and
// paintEvent() call it, which keeps the reported state and the drawn text in agreement.
QFont TextLine::fittedFont() const {
    QFont shown = font();
    const qreal available = width();
    const qreal fullWidth = QFontMetricsF(shown).horizontalAdvance(text_);
    // Empty text leaves here too, so fullWidth is above zero when it is used as a divisor below.
    if (fullWidth <= available || minimumScaleFactor_ >= 1.0 || fullWidth <= 0) {
        return shown;
    }
    // Glyph sizes snap to whole pixels, so the proportional size may come out no narrower:
    // keep stepping down until the text fits or the minimum scale is reached.
    const qreal fullSize = shown.pointSizeF();
    // Works in point sizes, so the widget's font has to be one set in points; pointSizeF() returns
    // -1 for a font sized in pixels.
    const qreal smallest = fullSize * minimumScaleFactor_;
    // Starts from the proportional guess. For a 10 point font, a text 200 wide, 150 available and
    // a minimum scale of 0.5, that is max(5, 7.5) = 7.5 points; if it is still too wide, the loop
    // tries 7.3, 7.1 and so on.
    qreal size = std::max(smallest, fullSize * available / fullWidth);
    for (;;) {
        shown.setPointSizeF(size);
        if (size <= smallest || QFontMetricsF(shown).horizontalAdvance(text_) <= available) {
            return shown;
        }
        // Clamping to the smallest size is what ends the loop: the size lands exactly on it, and
        // the check above then returns even if the text still does not fit.
        size = std::max(smallest, size - fullSize * 0.02);
    }
}

bool TextLine::isElided() const { return QFontMetricsF(fittedFont()).horizontalAdvance(text_) > width(); }

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont shown = fittedFont();
    const qreal available = width();
    const QFontMetricsF metrics(shown);
    // Measured again in the fitted font, so the text is cut only when shrinking was not enough.
    const QString visible = metrics.horizontalAdvance(text_) > available ? metrics.elidedText(text_, elideMode_, available) : text_;
    painter.setFont(shown);
    painter.setPen(Style::textColor(palette(), tint_));
    painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, visible);
}

void TextLine::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        // The size hints come from font metrics, so the layout has to ask for them again. The same
        // holds for the other changeEvent() overrides here.
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// MARK: TextBlock

TextBlock::TextBlock(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells the layout that the height follows from the width: a narrower block wraps onto more
    // lines and needs more height.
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
    // Negative limits become 0, which means no limit.
    maximumLineCount_ = std::max(0, lines);
    updateGeometry();
    update();
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// Splits the text into the lines to draw at a width. Painting, heightForWidth() and isCut() all go
// through it, so the number of lines measured matches the number drawn. Empty text gives no lines,
// and therefore a height of 0.
QStringList TextBlock::layoutLines(int width) const {
    QStringList lines;
    if (text_.isEmpty()) {
        return lines;
    }
    const QFontMetricsF metrics(font());
    // At least one pixel, so that a widget not yet given a width can still be laid out.
    const qreal available = std::max(1, width);
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // Each line needs its width set before its text range is read, because setLineWidth() is
        // what decides where the line breaks.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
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
    // Spaces at a wrap point belong to the line before it and would push centred or right-aligned
    // text off its place. They are removed only after the join above, which relies on them to keep
    // wrapped words apart.
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
    }
    return lines;
}

// Reports false under a line limit, where truncation is the requested behaviour.
bool TextBlock::isCut() const {
    if (maximumLineCount_ > 0) {
        return false;
    }
    const qreal needed = QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(layoutLines(width()).size());
    // Rounding down forgives a missing fraction of a pixel: 3 lines of 15.6 need 46.8, so a height
    // of 46 counts as enough and 45 as cut.
    return std::floor(needed) > height();
}

int TextBlock::heightForWidth(int width) const {
    const qsizetype count = layoutLines(width).size();
    return static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * static_cast<qreal>(count)));
}

QSize TextBlock::sizeHint() const {
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (const QString& paragraph : text_.split(QLatin1Char('\n'))) {
        widest = std::max(widest, metrics.horizontalAdvance(paragraph));
    }
    // Prefers the width of the longest paragraph, up to 360 pixels. A paragraph 900 wide therefore
    // asks for 360 and the height its wrapped lines take at that width; a larger width given by
    // the layout is still used in full.
    const int width = std::min(static_cast<int>(std::ceil(widest)) + 1, 360);
    return {width, heightForWidth(width)};
}

// Asks for one line of height however long the text is, so a crowded layout may give less than
// heightForWidth() wants; isCut() detects that case.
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
        // Every line gets its own strip one line spacing high, the same step heightForWidth()
        // multiplies by, and is drawn as a single line so that it cannot wrap a second time.
        painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()),
                         static_cast<int>(alignment_ | Qt::AlignTop) | Qt::TextSingleLine, line);
        y += metrics.lineSpacing();
    }
}

void TextBlock::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// MARK: SymbolView

SymbolView::SymbolView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SymbolView::SymbolView(std::string_view symbol, const QFont& sizedLike, Tint tint, QWidget* parent)
    : SymbolView(parent) {
    symbol_ = std::string(symbol);
    tint_ = tint;
    // The side is fixed from the font passed in. The view's own font plays no part, so changing it
    // later does not resize the symbol; setSymbolSize() does.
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
    side_ = symbolSide(font);
    updateGeometry();
    update();
}

void SymbolView::setFrameWidth(int width) {
    frameWidth_ = width;
    updateGeometry();
}

// The frame can only widen the view: a side of 12 with a frame of 20 gives 20 by 12, and a frame
// narrower than the side has no effect. It helps symbols of different sizes share a column width.
QSize SymbolView::sizeHint() const { return {std::max(side_, frameWidth_), side_}; }

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centres on the real size, which may exceed the hint, and keeps the symbol square.
    const QRectF square((width() - side_) / 2.0, (height() - side_) / 2.0, side_, side_);
    SymbolIcons::paint(painter, symbol_, square, Style::color(palette(), tint_));
}

// MARK: ChipLabel

ChipLabel::ChipLabel(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipLabel::setText(const QString& text) {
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
    // An empty optional removes the dot along with the gap reserved after it.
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

// Adds up the parts in the order paintEvent() places them, so a change to one needs the same
// change in the other. A text 40 wide with a 6 pixel dot, spacing 4 and padding 6 gives 40 + 10 +
// 12 + 1 = 63.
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
    return {static_cast<int>(std::ceil(width)) + 2 * horizontalPadding_ + 1,
            static_cast<int>(std::ceil(height)) + 2 * verticalPadding_};
}

void ChipLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize natural = sizeHint();
    // The chip keeps its natural height, centred vertically, and starts at the left edge. It
    // narrows when the widget is too narrow but does not stretch when the widget is wider.
    const QRectF chip(0, (height() - natural.height()) / 2.0, std::min(width(), natural.width()), natural.height());
    Style::fillRoundedRect(painter, chip, cornerRadius_, Style::color(palette(), fillTint_));

    // From here x is the running left edge: the dot and the symbol each move it on by their own
    // width plus the spacing, and the text takes what is left.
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
    // Only the text gives way in a narrow chip, as the dot and symbol keep their size. The extra
    // pixel guards against eliding from rounding: in a chip 63 wide with x at 16 and padding 6,
    // the text gets 42 pixels for an advance of 40.
    const QRectF textRect(x, chip.top(), chip.right() - horizontalPadding_ - x + 1, chip.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, textRect.width()));
}

void ChipLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// MARK: RoundedPanel

RoundedPanel::RoundedPanel(QWidget* parent) : QWidget(parent) {}

RoundedPanel::RoundedPanel(Tint fill, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), fill_(fill), cornerRadius_(cornerRadius) {}

void RoundedPanel::setFill(Tint fill) {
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
    // Drawn after the fill, because the border lies inside the same shape and the fill would cover
    // it.
    Style::strokeRoundedRectInside(painter, area, cornerRadius_, Style::color(palette(), border_), borderWidth_);
}

// MARK: PlainRowButton

PlainRowButton::PlainRowButton(QWidget* parent) : QAbstractButton(parent) {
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

// The row has no content of its own, so its size is that of the layout holding its label; without
// a layout it asks for nothing.
QSize PlainRowButton::sizeHint() const {
    return layout() != nullptr ? layout()->sizeHint() : QSize(0, 0);
}

QSize PlainRowButton::minimumSizeHint() const {
    return layout() != nullptr ? layout()->minimumSize() : QSize(0, 0);
}

// A label that wraps (a subtitle of several lines) makes the row as tall as its width needs.
bool PlainRowButton::hasHeightForWidth() const { return layout() != nullptr && layout()->hasHeightForWidth(); }

int PlainRowButton::heightForWidth(int width) const {
    // Uses the total height, which covers the layout's own margins as well as its items.
    return layout() != nullptr ? layout()->totalHeightForWidth(width) : QAbstractButton::heightForWidth(width);
}

void PlainRowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Painted in layers: the row's tint, then a faint overlay while pressed, then the focus ring.
    // Child widgets paint after their parent, so the label stays on top of all three.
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
        // enough. This event can arrive while the child is still being constructed, so only its
        // QWidget part may be used here.
        static_cast<QWidget*>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QAbstractButton::childEvent(event);
}

// MARK: SwitchToggle

SwitchToggle::SwitchToggle(QWidget* parent) : QAbstractButton(parent) {
    // QAbstractButton then flips isChecked() on a click and repaints, so no click handling is
    // needed here.
    setCheckable(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reachable with the Tab key, while a mouse click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
}

QSize SwitchToggle::sizeHint() const { return {26, 15}; }

void SwitchToggle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize natural = sizeHint();
    const QRectF track((width() - natural.width()) / 2.0, (height() - natural.height()) / 2.0, natural.width(),
                       natural.height());
    const QColor trackColor = isChecked() ? Style::color(palette(), ColorRole::accent)
                                          : Style::color(palette(), ColorRole::primary, 0.15);
    QColor fill = trackColor;
    if (!isEnabled()) {
        // Only the track fades when disabled; the knob keeps its full colour.
        fill.setAlphaF(fill.alphaF() * 0.4f);
    }
    Style::fillRoundedRect(painter, track, Style::capsuleRadius, fill);
    // Leaves 1.5 pixels around the knob. On the 26 by 15 track it is 12 across, at 1.5 from the
    // left edge when off and at 26 - 1.5 - 12 = 12.5 when on.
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

// MARK: SegmentedPicker

SegmentedPicker::SegmentedPicker(const QStringList& labels, QWidget* parent) : QWidget(parent), labels_(labels) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
}

void SegmentedPicker::setCurrentIndex(int index) {
    // An index out of range is ignored and the current selection stays.
    if (index < 0 || index >= count() || index == currentIndex_) {
        return;
    }
    currentIndex_ = index;
    update();
}

// Tiles the full width without gaps; the last segment absorbs the remainder of the integer
// division. A width of 100 with 3 labels gives 33, 33 and 34. Painting, hit testing and
// labelFits() share these rectangles.
QRect SegmentedPicker::segmentRect(int index) const {
    // Avoids dividing by zero when there are no labels.
    if (count() == 0) {
        return {};
    }
    const int segmentWidth = width() / count();
    const int left = index * segmentWidth;
    const int right = index == count() - 1 ? width() : left + segmentWidth;
    return QRect(left, 0, right - left, height());
}

namespace {

// Inset of a segment's highlight and of its label inside the segment.
constexpr int segmentInset = 2;
// Applied on both sides like the inset, so together they take 2 * 2 + 2 * 4 = 12 pixels of a
// segment's width away from its label.
constexpr int segmentLabelPadding = 4;

}  // namespace

bool SegmentedPicker::labelFits(int index) const {
    // Has to equal the width paintEvent() elides to: a segment 60 wide leaves 60 - 4 - 8 = 48
    // pixels in both places.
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
    // Sized as for one segment when there are no labels. If the widest of 3 labels is 40, each
    // segment is 40 + 4 + 8 + 8 = 60 and the picker 180 wide.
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
            // Subtracting 2 undoes segmentInset, which puts the line on the boundary between the
            // segments. Lines next to the selected segment are left out: with 3 segments and the
            // first selected, only the one between the second and third is drawn.
            painter.drawLine(QPointF(segment.left() - 2, segment.top() + 3), QPointF(segment.left() - 2, segment.bottom() - 3));
        }
        painter.setPen(selected ? palette().color(QPalette::HighlightedText) : Style::color(palette(), ColorRole::primary));
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine,
                         QFontMetricsF(font()).elidedText(labels_[i], Qt::ElideRight, segment.width() - 2 * segmentLabelPadding));
    }
    if (hasFocus()) {
        Style::strokeRoundedRectInside(painter, frame, 6, Style::color(palette(), ColorRole::accent, 0.6), 1.5);
    }
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons go to the base class, which ignores the press so that the parent can
        // receive it.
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

// The selection stops at both ends instead of wrapping round; an arrow key that cannot move it
// goes to the base class like any other key.
void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left && currentIndex_ > 0) {
        choose(currentIndex_ - 1);
    } else if (event->key() == Qt::Key_Right && currentIndex_ + 1 < count()) {
        choose(currentIndex_ + 1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

// Shared path for mouse and keyboard. The index is updated before the signal, so a slot that reads
// currentIndex() sees the new value. Pressing the selected segment emits again, while
// setCurrentIndex() alone emits nothing, so an owner may call it from its slot without causing a
// loop.
void SegmentedPicker::choose(int index) {
    setCurrentIndex(index);
    emit activated(index);
}

// MARK: Divider

Divider::Divider(qreal opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Style::color(palette(), ColorRole::separator, opacity_));
}

// MARK: SelectableText

SelectableText::SelectableText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // The widget is meant to grow to the height of its text through heightForWidth() instead of
    // scrolling.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Has to follow setReadOnly(), which sets interaction flags of its own and would replace
    // these.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    // heightForWidth() measures with the same zero margin and wrap mode; if they differed, the
    // height given would not match the text shown.
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyTint();
}

void SelectableText::setPlainTextIfChanged(const QString& text) {
    // Setting the text again would drop the user's selection, so a refresh with the same content
    // leaves the document alone.
    if (toPlainText() == text) {
        return;
    }
    setPlainText(text);
    updateGeometry();
}

void SelectableText::setTint(Tint tint) {
    tint_ = tint;
    applyTint();
}

void SelectableText::applyTint() {
    QPalette shown = palette();
    shown.setColor(QPalette::Text, Style::textColor(shown, tint_));
    // A transparent base lets whatever lies behind the widget show through.
    shown.setColor(QPalette::Base, Qt::transparent);
    setPalette(shown);
}

// Measures in a scratch document, so asking about a width does not disturb the layout of the text
// on screen. Each call copies and lays out the whole text.
int SelectableText::heightForWidth(int width) const {
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(option);
    measure.setPlainText(toPlainText());
    // A negative text width would turn wrapping off in QTextDocument, hence the lower bound.
    measure.setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(measure.size().height()));
}

QSize SelectableText::sizeHint() const {
    // The hint is based on the present width, at least 60, so the height it reports goes out of
    // date when the width changes; resizeEvent() takes care of that. The qualified call is needed
    // because the local variable hides width().
    const int width = std::max(60, QWidget::width());
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {40, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int wanted = heightForWidth(width());
    // Asks for a new layout only while the height is wrong, so the resizing settles once the text
    // has the height it needs.
    if (wanted != height()) {
        updateGeometry();
    }
}

void SelectableText::changeEvent(QEvent* event) {
    QTextEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
}

// MARK: UnavailableContentView

UnavailableContentView::UnavailableContentView(const QString& title, std::string_view symbol,
                                               const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // Pairs with the stretch added last: equal shares above and below keep the group in the middle
    // of the view's height.
    column->addStretch(1);

    symbol_ = new SymbolView(symbol, Style::font(Style::TextStyle::title, QFont::Normal), Tint{ColorRole::secondary}, this);
    // Replaces the side the constructor derived from the plain title font with one from a font 1.6
    // times as large, so a 20 point title would size the symbol as for 32 points.
    symbol_->setSymbolSize([] {
        QFont large = Style::font(Style::TextStyle::title);
        large.setPointSizeF(large.pointSizeF() * 1.6);
        return large;
    }());
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addSpacing(4);

    title_ = new TextLine(title, Style::font(Style::TextStyle::title3, QFont::Bold), Tint{ColorRole::primary}, this);
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);

    description_ = new TextBlock(description, Style::font(Style::TextStyle::callout), Tint{ColorRole::secondary}, this);
    description_->setAlignment(Qt::AlignHCenter);
    // A block prefers at most 360 pixels, but addCentred() lets it grow to this limit. In a view
    // 600 wide the margins leave 552, so the text gets 420 with 66 on each side.
    description_->setMaximumWidth(420);
    addCentred(*column, description_);
    column->addStretch(1);
}

QString UnavailableContentView::title() const { return title_->text(); }
QString UnavailableContentView::description() const { return description_->text(); }
std::string UnavailableContentView::symbol() const { return symbol_->symbol(); }

// Subtracts the room left for text from the field's present width. With a width of 200, style
// contents of 194 and no text margins, the room is 194 - 4 = 190 and the result 10. The present
// width cancels out as long as the style's insets do not depend on it.
int lineEditChrome(const QLineEdit& field) {
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.rect = field.contentsRect();
    option.lineWidth = field.hasFrame() ? field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect contents = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    const QMargins margins = field.textMargins();
    // QLineEdit keeps two pixels on each side of its text inside that rectangle.
    constexpr int innerMargin = 2;
    const int room = contents.width() - margins.left() - margins.right() - 2 * innerMargin;
    return field.width() - room;
}

void addCentred(QBoxLayout& column, QWidget* widget) {
    // Between stretches rather than by alignment: an aligned item is measured for its height at
    // the column's full width, which leaves a text wrapped in a narrower width too short.
    auto* centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // The large stretch factor gives the widget nearly the whole width until it reaches its
    // maximum; the side stretches then share the rest equally.
    centred->addWidget(widget, 1000);
    centred->addStretch(1);
    column.addLayout(centred);
}

// MARK: Buttons

void styleButton(QPushButton* button, ButtonStyle style, ControlSize size, std::string_view symbol,
                 std::optional<Style::TextStyle> labelFont) {
    // The control size chooses the text style, and labelFont overrides that choice when given. The
    // symbol is sized from the resulting font, so it follows either one.
    Style::TextStyle textStyle = Style::TextStyle::body;
    switch (size) {
    case ControlSize::small: textStyle = Style::TextStyle::caption; break;
    case ControlSize::regular: textStyle = Style::TextStyle::body; break;
    case ControlSize::large: textStyle = Style::TextStyle::title3; break;
    }
    const QFont font = Style::font(labelFont.value_or(textStyle));
    button->setFont(font);
    // Inside a dialog, an auto-default button can be triggered by the Enter key; this opts out.
    button->setAutoDefault(false);
    QPalette shown = button->palette();
    // The bordered style leaves the palette as it finds it.
    if (style == ButtonStyle::borderedProminent) {
        shown.setColor(QPalette::Button, shown.color(QPalette::Highlight));
        shown.setColor(QPalette::ButtonText, shown.color(QPalette::HighlightedText));
        button->setPalette(shown);
    }
    if (!symbol.empty()) {
        // Comes after the palette change, so the icon of a prominent button takes the highlighted
        // text colour and matches its label. An empty symbol leaves the button's icon as it is.
        button->setIcon(SymbolIcons::icon(symbol, shown.color(QPalette::ButtonText)));
        const int side = symbolSide(font);
        button->setIconSize(QSize(side, side));
    }
}

}  // namespace veilbrook
