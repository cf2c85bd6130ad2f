#pragma once

// The small indeterminate progress spinner shown inside a button: while running it redraws the
// button's icon as a rotating ring of dots. Stopping leaves the icon to the button's owner.

#include <QObject>
#include <QTimer>

class QAbstractButton;

namespace veilbrook {

class ActivitySpinner : public QObject {
    Q_OBJECT

public:
    explicit ActivitySpinner(QAbstractButton& button);

    void start();
    void stop();
    bool isRunning() const { return timer_.isActive(); }

private:
    void drawFrame();

    QAbstractButton& button_;
    QTimer timer_;
    int step_ = 0;
};

}  // namespace veilbrook
