#pragma once

#include <QWidget>

#include "Views/Style.h"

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

}  // namespace veilbrook
