/*
 * Stacks a symbol, a title and a wrapping description between two equal stretches, which keep the
 * group in the middle of the height. The child widgets hold the strings, and the accessors read
 * them back from there, so there is no second copy to keep in step.
 */
#include "Views/UnavailableContentView.h"

#include <QString>
#include <QVBoxLayout>

#include "Views/Controls.h"
#include "Views/Style.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"

namespace veilbrook {

using Style::ColorRole;
using Style::Tint;

UnavailableContentView::UnavailableContentView(const QString& title, std::string_view symbol,
                                               const QString& description, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);

    symbol_ = new SymbolView(symbol, Style::font(Style::TextStyle::title, QFont::Normal), Tint{ColorRole::secondary}, this);
    // The size is taken from a font 1.6 times the title's point size, so a 20 pt title style would
    // give 32 pt.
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
    // Caps the line length, so in a wide window the description wraps instead of running across
    // it.
    description_->setMaximumWidth(420);
    addCentred(*column, description_);
    column->addStretch(1);
}

QString UnavailableContentView::title() const { return title_->text(); }
QString UnavailableContentView::description() const { return description_->text(); }
std::string UnavailableContentView::symbol() const { return symbol_->symbol(); }

}  // namespace veilbrook
