#pragma once

// Small drawing widgets the panes are built from: single and wrapped text lines in a colour
// role, symbols, chips and capsules, rounded backgrounds, plain row buttons, the mini switch,
// the segmented picker, dividers, selectable text and the unavailable-content placeholder.
// Each shows only what its owner hands it.

#include <QAbstractButton>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "Views/Style.h"

class QBoxLayout;
class QLineEdit;
class QPushButton;

namespace veilbrook {

// One line of text in a colour role: truncated with an ellipsis when it does not fit, after
// first shrinking down to the minimum scale factor when one is set. A line promises its full
// text until an elide mode is chosen, which says where the text may be cut (names, values).
class TextLine : public QWidget {
    Q_OBJECT

public:
    explicit TextLine(QWidget* parent = nullptr);
    TextLine(const QString& text, const QFont& font, Style::Tint tint, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    Style::Tint tint() const { return tint_; }
    void setTint(Style::Tint tint);
    void setElideMode(Qt::TextElideMode mode);
    void setMinimumScaleFactor(qreal factor);
    void setAlignment(Qt::Alignment alignment);

    bool promisesFullText() const { return !elideModeChosen_; }
    // The text does not fit the width even at the smallest allowed scale, so it is cut.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The font the text is drawn in at the current width: shrunk in steps until the text fits
    // or the minimum scale is reached.
    QFont fittedFont() const;

    QString text_;
    Style::Tint tint_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
    bool elideModeChosen_ = false;
    qreal minimumScaleFactor_ = 1.0;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

// Text wrapped at word boundaries (or anywhere a long word must break) onto as many lines as
// it needs, or at most `maximumLineCount` with the last one truncated.
class TextBlock : public QWidget {
    Q_OBJECT

public:
    explicit TextBlock(QWidget* parent = nullptr);
    TextBlock(const QString& text, const QFont& font, Style::Tint tint, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    void setTint(Style::Tint tint);
    void setMaximumLineCount(int lines);   // 0: no limit
    void setAlignment(Qt::Alignment alignment);
    // Without a line limit, more lines are needed than the height holds.
    bool isCut() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    QString text_;
    Style::Tint tint_;
    int maximumLineCount_ = 0;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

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
    void setDot(std::optional<Style::Tint> tint, qreal diameter = 6);
    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string_view symbol);

    QSize sizeHint() const override;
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

// A container drawn on a rounded rectangle (radius 0: a plain rectangle) with an optional
// border inside the shape.
class RoundedPanel : public QWidget {
    Q_OBJECT

public:
    explicit RoundedPanel(QWidget* parent = nullptr);
    RoundedPanel(Style::Tint fill, qreal cornerRadius, QWidget* parent = nullptr);

    Style::Tint fill() const { return fill_; }
    void setFill(Style::Tint fill);
    void setCornerRadius(qreal radius);
    void setBorder(Style::Tint tint, qreal lineWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style::Tint fill_{Style::ColorRole::clear};
    qreal cornerRadius_ = 0;
    Style::Tint border_{Style::ColorRole::clear};
    qreal borderWidth_ = 0;
};

// A button whose label is any layout of child widgets, in the plain style: the whole
// rectangle answers clicks, and the background carries the row's tint.
class PlainRowButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PlainRowButton(QWidget* parent = nullptr);

    Style::Tint backgroundTint() const { return background_; }
    void setBackgroundTint(Style::Tint tint);
    void setCornerRadius(qreal radius);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    Style::Tint background_{Style::ColorRole::clear};
    qreal cornerRadius_ = 5;
};

// A switch-style toggle in the mini control size.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A segmented picker: one segment per label, exactly one selected. `activated` reports the
// user's choice; setCurrentIndex() only shows a value.
class SegmentedPicker : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedPicker(const QStringList& labels, QWidget* parent = nullptr);

    int currentIndex() const { return currentIndex_; }
    void setCurrentIndex(int index);
    int count() const { return static_cast<int>(labels_.size()); }
    QString label(int index) const { return labels_.value(index); }
    QRect segmentRect(int index) const;
    // The segment's label is shown whole, not elided.
    bool labelFits(int index) const;

    QSize sizeHint() const override;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList labels_;
    int currentIndex_ = 0;
};

// A horizontal hairline in the separator colour at an opacity.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(qreal opacity = 1.0, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal opacity_;
};

// Read-only text the user can select and copy, wrapped to the width it is given.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    explicit SelectableText(QWidget* parent = nullptr);

    void setPlainTextIfChanged(const QString& text);
    void setTint(Style::Tint tint);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    Style::Tint tint_;
};

// The platform's unavailable-content placeholder: a large symbol, a title and a description.
class UnavailableContentView : public QWidget {
    Q_OBJECT

public:
    UnavailableContentView(const QString& title, std::string_view symbol, const QString& description,
                           QWidget* parent = nullptr);

    QString title() const;
    QString description() const;
    std::string symbol() const;

private:
    TextLine* title_;
    SymbolView* symbol_;
    TextBlock* description_;
};

// The width a line edit needs besides its text: frame, style margins and text margins.
int lineEditChrome(const QLineEdit& field);

// Adds `widget` to a vertical layout centred across it, its height following the width it gets
// (for wrapped text of limited width).
void addCentred(QBoxLayout& column, QWidget* widget);

enum class ButtonStyle { bordered, borderedProminent };
enum class ControlSize { small, regular, large };

// A push button with an optional leading symbol, in a button style and control size.
void styleButton(QPushButton* button, ButtonStyle style, ControlSize size, std::string_view symbol = {},
                 std::optional<Style::TextStyle> labelFont = std::nullopt);

QString toQString(std::string_view text);
std::string toStdString(const QString& text);

}  // namespace veilbrook
