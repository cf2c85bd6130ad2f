/*
 * Stores the text, tints and measurements of a label whose size follows from its content. Callers
 * set the properties in any order; the widget reads them afresh whenever it is measured or
 * painted.
 */
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "Views/Style.h"

namespace veilbrook {

// A text on a filled rounded rectangle or capsule, optionally led by a dot or a symbol.
class ChipLabel : public QWidget {
    Q_OBJECT

public:
    explicit ChipLabel(QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    Style::Tint textTint() const { return textTint_; }
    void setTextTint(Style::Tint tint);
    Style::Tint fillTint() const { return fillTint_; }
    void setFillTint(Style::Tint tint);
    // Style::capsuleRadius for a capsule.
    void setCornerRadius(qreal radius);
    void setPadding(int horizontal, int vertical);
    void setSpacing(int spacing);
    std::optional<Style::Tint> dotTint() const { return dotTint_; }
    // An empty optional removes the dot together with the spacing after it.
    void setDot(std::optional<Style::Tint> tint, qreal diameter = 6);
    const std::string& symbol() const { return symbol_; }
    // The name is copied, so the view need not outlive the call. An empty name removes the symbol.
    void setSymbol(std::string_view symbol);

    QSize sizeHint() const override;
    // Equal to the preferred size, which tells a layout not to squeeze the text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString text_;
    Style::Tint textTint_;
    Style::Tint fillTint_{Style::ColorRole::clear};
    qreal cornerRadius_ = Style::capsuleRadius;
    int horizontalPadding_ = 6;
    int verticalPadding_ = 2;
    int spacing_ = 4;
    std::optional<Style::Tint> dotTint_;
    qreal dotDiameter_ = 6;
    std::string symbol_;
};

}  // namespace veilbrook
