#pragma once

#include <QWidget>

#include <string>
#include <string_view>

#include "Views/Style.h"

namespace veilbrook {

// A symbol from the icon table in a colour role, centred in a square or a wider frame.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    explicit SymbolView(QWidget* parent = nullptr);
    SymbolView(std::string_view symbol, const QFont& sizedLike, Style::Tint tint, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string_view symbol);
    Style::Tint tint() const { return tint_; }
    void setTint(Style::Tint tint);
    // The symbol's side follows the text size of `font`.
    void setSymbolSize(const QFont& font);
    void setFrameWidth(int width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
    Style::Tint tint_;
    int side_ = 12;
    int frameWidth_ = 0;
};

// The side of a symbol that sits in a line of text of `font`.
int symbolSide(const QFont& font);

}  // namespace veilbrook
