/*
 * Makes a QTextEdit behave like a wrapping label whose height follows its width. heightForWidth()
 * measures the text, and changes of text, size or font call updateGeometry() so that the layout
 * asks again.
 */
#include "Views/SelectableText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QString>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace veilbrook {

using Style::Tint;

SelectableText::SelectableText(QWidget* parent) : QTextEdit(parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    // Scroll bars are off because the widget is meant to be as tall as its text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    applyTint();
}

// Setting equal text again would drop the user's selection, so it is skipped.
void SelectableText::setPlainTextIfChanged(const QString& text) {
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
    // A transparent base lets the surface behind the text show through.
    shown.setColor(QPalette::Base, Qt::transparent);
    setPalette(shown);
}

// Measures in a separate document, which leaves the wrapping of the visible one alone. Font, zero
// margin and wrap mode must match the constructor's settings, or the height will not fit what is
// shown.
int SelectableText::heightForWidth(int width) const {
    QTextDocument measure;
    measure.setDefaultFont(font());
    measure.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    measure.setDefaultTextOption(option);
    measure.setPlainText(toPlainText());
    // A negative text width would turn wrapping off.
    measure.setTextWidth(std::max(1, width));
    return static_cast<int>(std::ceil(measure.size().height()));
}

QSize SelectableText::sizeHint() const {
    const int width = std::max(60, QWidget::width());
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {40, static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing()))};
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    const int wanted = heightForWidth(width());
    // Asks for a new layout only when the height is wrong, so resizing comes to rest once it fits.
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

}  // namespace veilbrook
