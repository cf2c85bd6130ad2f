#pragma once

// The overlay at the bottom centre of the main window: the error banner when there is one,
// otherwise the toast, otherwise nothing. It places itself over its host widget and follows the
// host's size; every change of what it shows fades in or out over 0.2 seconds.

#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QToolButton;

namespace veilbrook {

class WorkbenchViewModel;
class RoundedPanel;
class TextBlock;
class TextLine;

class ToastAndErrorOverlay : public QWidget {
    Q_OBJECT

public:
    enum class Element { none, banner, toast };

    static constexpr int animationMilliseconds = 200;
    static constexpr int bottomPadding = 14;
    static constexpr int maximumBannerWidth = 620;

    // Lies over `host` (its parent), aligned to the host's bottom centre.
    ToastAndErrorOverlay(WorkbenchViewModel& viewModel, QWidget& host);

    // What the view model asks to be shown; during a fade-out the old element is still drawn.
    Element element() const;

    // A fade in or out is under way.
    bool isFading() const;

    RoundedPanel* banner() const { return banner_; }
    RoundedPanel* toast() const { return toast_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();

    WorkbenchViewModel& viewModel_;
    QWidget& host_;
    RoundedPanel* banner_ = nullptr;
    TextBlock* bannerText_ = nullptr;
    QToolButton* dismissButton_ = nullptr;
    RoundedPanel* toast_ = nullptr;
    TextLine* toastText_ = nullptr;
    QGraphicsOpacityEffect* opacity_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
};

}  // namespace veilbrook
