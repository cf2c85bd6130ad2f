#pragma once

#include <QWidget>

#include "Views/Style.h"

namespace veilbrook {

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

}  // namespace veilbrook
