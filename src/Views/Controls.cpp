/*
 * Measures line edits and dresses push buttons through the widget's own style and palette, so both
 * follow the desktop theme, and centres widgets in a column. Nothing is remembered between calls,
 * so styleButton() can run again with the same arguments to put a button's look back.
 */
#include "Views/Controls.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"

namespace veilbrook {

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
    // What the current width leaves over is the chrome, so the result holds for other widths as
    // long as the style insets by a fixed amount. A field 200 wide with contents of 190 and no
    // text margins has 186 of room and returns 14.
    const int room = contents.width() - margins.left() - margins.right() - 2 * innerMargin;
    return field.width() - room;
}

void addCentred(QBoxLayout& column, QWidget* widget) {
    // Between stretches rather than by alignment: an aligned item is measured for its height at
    // the column's full width, which leaves a text wrapped in a narrower width too short.
    auto* centred = new QHBoxLayout;
    centred->setContentsMargins(0, 0, 0, 0);
    centred->addStretch(1);
    // The large factor gives the widget nearly all the width until it reaches its maximum; the two
    // stretches then share the rest equally.
    centred->addWidget(widget, 1000);
    centred->addStretch(1);
    column.addLayout(centred);
}

void styleButton(QPushButton* button, ButtonStyle style, ControlSize size, std::string_view symbol,
                 std::optional<Style::TextStyle> labelFont) {
    Style::TextStyle textStyle = Style::TextStyle::body;
    switch (size) {
    case ControlSize::small: textStyle = Style::TextStyle::caption; break;
    case ControlSize::regular: textStyle = Style::TextStyle::body; break;
    case ControlSize::large: textStyle = Style::TextStyle::title3; break;
    }
    const QFont font = Style::font(labelFont.value_or(textStyle));
    button->setFont(font);
    button->setAutoDefault(false);
    QPalette shown = button->palette();
    if (style == ButtonStyle::borderedProminent) {
        shown.setColor(QPalette::Button, shown.color(QPalette::Highlight));
        shown.setColor(QPalette::ButtonText, shown.color(QPalette::HighlightedText));
        button->setPalette(shown);
    }
    if (!symbol.empty()) {
        // The symbol takes its colour from the palette as changed above, so on a prominent button
        // it matches the highlighted text.
        button->setIcon(SymbolIcons::icon(symbol, shown.color(QPalette::ButtonText)));
        const int side = symbolSide(font);
        button->setIconSize(QSize(side, side));
    }
}

}  // namespace veilbrook
