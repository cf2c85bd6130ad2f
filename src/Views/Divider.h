#pragma once

#include <QWidget>

namespace veilbrook {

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

}  // namespace veilbrook
