#pragma once

#include <QAbstractButton>

#include "Views/Style.h"

namespace veilbrook {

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

}  // namespace veilbrook
