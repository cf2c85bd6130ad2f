#pragma once

#include <QAbstractButton>

namespace veilbrook {

// A switch-style toggle in the mini control size.
class SwitchToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SwitchToggle(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace veilbrook
