/*
 * Shows one panel at a time over the host, picked from the view model's error banner and toast
 * message. Both change signals lead to refresh, which asks element for the target, fills and
 * places the matching panel and starts the one fade they share. On the way to nothing the panel
 * keeps its last text until the fade ends, and the finished handler then hides the widget. The
 * geometry depends on the host's size, so place runs on host resizes as well as for new content.
 */
#include "Views/ToastAndErrorOverlay.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPropertyAnimation>
#include <QToolButton>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Views/RoundedPanel.h"
#include "Views/Style.h"
#include "Views/SymbolIcons.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

// Room around the panel for its shadow.
constexpr int shadowMargin = 8;

// The regular material: the window's background, nearly opaque.
constexpr Tint materialTint{ColorRole::windowBackground, 0.94};

void addShadow(QWidget& panel, qreal radius) {
    auto* shadow = new QGraphicsDropShadowEffect(&panel);
    // Qt's blur radius spans the whole fall-off, twice the shadow radius of the design.
    shadow->setBlurRadius(2 * radius);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor(0, 0, 0, 84));
    panel.setGraphicsEffect(shadow);
}

}  // namespace

ToastAndErrorOverlay::ToastAndErrorOverlay(WorkbenchViewModel& viewModel, QWidget& host)
    : QWidget(&host), viewModel_(viewModel), host_(host) {
    setObjectName(QStringLiteral("toastAndErrorOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);

    const QFont callout = Style::font(TextStyle::callout);

    banner_ = new RoundedPanel(materialTint, 10, this);
    banner_->setObjectName(QStringLiteral("overlayBanner"));
    banner_->setBorder(Tint{ColorRole::red, 0.35}, 1);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(14, 10, 14, 10);
    bannerRow->setSpacing(10);
    bannerRow->addWidget(new SymbolView("exclamationmark.triangle.fill", callout, Tint{ColorRole::red}, banner_), 0,
                         Qt::AlignVCenter);
    bannerText_ = new TextBlock(QString(), callout, Tint{ColorRole::primary}, banner_);
    bannerText_->setObjectName(QStringLiteral("errorBannerText"));
    bannerRow->addWidget(bannerText_, 1, Qt::AlignVCenter);
    bannerRow->addSpacing(8);
    dismissButton_ = new QToolButton(banner_);
    dismissButton_->setObjectName(QStringLiteral("dismissErrorButton"));
    dismissButton_->setAutoRaise(true);
    dismissButton_->setToolTip(QStringLiteral("Dismiss error"));
    dismissButton_->setAccessibleName(QStringLiteral("Dismiss error"));
    dismissButton_->setIcon(SymbolIcons::icon("xmark", Style::color(palette(), ColorRole::secondary)));
    dismissButton_->setIconSize(QSize(symbolSide(callout), symbolSide(callout)));
    bannerRow->addWidget(dismissButton_, 0, Qt::AlignVCenter);
    addShadow(*banner_, 6);

    toast_ = new RoundedPanel(materialTint, Style::capsuleRadius, this);
    toast_->setObjectName(QStringLiteral("overlayToast"));
    auto* toastRow = new QHBoxLayout(toast_);
    toastRow->setContentsMargins(14, 8, 14, 8);
    toastRow->setSpacing(8);
    toastRow->addWidget(new SymbolView("checkmark.circle.fill", callout, Tint{ColorRole::green}, toast_), 0,
                        Qt::AlignVCenter);
    toastText_ = new TextLine(QString(), Style::font(TextStyle::callout, QFont::Medium), Tint{ColorRole::primary},
                              toast_);
    toastText_->setObjectName(QStringLiteral("toastText"));
    toastRow->addWidget(toastText_, 0, Qt::AlignVCenter);
    addShadow(*toast_, 4);

    opacity_ = new QGraphicsOpacityEffect(this);
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(animationMilliseconds);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    // A completed fade-in ends here too, so the target is asked again and the widget hides only
    // when there is nothing to show.
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        if (element() == Element::none) hide();
    });

    // Both panels are hidden explicitly because isVisibleTo, which refresh and place use to tell
    // the current panel, is true for a child that was never hidden, even while the overlay itself
    // is.
    banner_->hide();
    toast_->hide();
    hide();

    // The click changes only the view model; the overlay reacts through errorBannerChanged like
    // any other listener.
    connect(dismissButton_, &QToolButton::clicked, &viewModel_, [this] { viewModel_.setErrorBanner(std::nullopt); });
    connect(&viewModel_, &WorkbenchViewModel::errorBannerChanged, this, &ToastAndErrorOverlay::refresh);
    connect(&viewModel_, &WorkbenchViewModel::toastMessageChanged, this, &ToastAndErrorOverlay::refresh);
    host_.installEventFilter(this);
    // Picks up a message that was set before the connections above existed.
    refresh();
}

bool ToastAndErrorOverlay::isFading() const { return fade_->state() == QAbstractAnimation::Running; }

ToastAndErrorOverlay::Element ToastAndErrorOverlay::element() const {
    if (viewModel_.errorBanner()) return Element::banner;
    if (viewModel_.toastMessage()) return Element::toast;
    return Element::none;
}

void ToastAndErrorOverlay::refresh() {
    const Element target = element();
    if (target == Element::none) {
        if (!isVisible()) return;
        fade_->stop();
        // Starting from the present opacity lets a fade-in that is cut short turn round without a
        // jump.
        fade_->setStartValue(opacity_->opacity());
        fade_->setEndValue(0.0);
        fade_->start();
        return;
    }

    // The banner text is shown verbatim; so is the toast's.
    const bool showsBanner = target == Element::banner;
    const QString text = toQString(showsBanner ? *viewModel_.errorBanner() : *viewModel_.toastMessage());
    RoundedPanel* shown = showsBanner ? banner_ : toast_;
    // The end value tells a panel that is shown or fading in from one that is fading out: the same
    // text arriving during a fade-out must still bring the panel back. Without this test, a
    // repeated signal would restart the fade from zero and make the panel blink.
    const bool unchanged = isVisible() && shown->isVisibleTo(this) &&
                           (showsBanner ? bannerText_->text() : toastText_->text()) == text &&
                           fade_->endValue().toDouble() == 1.0;
    if (unchanged) return;

    if (showsBanner) {
        bannerText_->setText(text);
    } else {
        toastText_->setText(text);
    }
    banner_->setVisible(showsBanner);
    toast_->setVisible(!showsBanner);
    // This comes after the visibility changes and the new text, since place reads both to choose
    // the panel and its size.
    place();
    show();
    raise();
    fade_->stop();
    // Unlike the fade-out, this starts from zero, so a new text or a swap of panels appears
    // afresh.
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start();
}

void ToastAndErrorOverlay::place() {
    const int available = std::max(0, host_.width());
    QSize panel;
    if (banner_->isVisibleTo(this)) {
        // The banner's spacer stretches it to its maximum width, or the window's.
        const int width = std::min(maximumBannerWidth, available);
        QLayout* layout = banner_->layout();
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->sizeHint().height();
        panel = QSize(width, height);
    } else {
        const QSize natural = toast_->sizeHint();
        panel = QSize(std::min(natural.width(), available), natural.height());
    }
    const int x = (host_.width() - panel.width()) / 2;
    const int y = host_.height() - bottomPadding - panel.height();
    // The widget is larger than the panel by the shadow margin on each side. In a 1000 by 700
    // host, a 620 by 40 banner sits at (190, 646), so the widget is at (182, 638) and measures 636
    // by 56.
    setGeometry(x - shadowMargin, y - shadowMargin, panel.width() + 2 * shadowMargin,
                panel.height() + 2 * shadowMargin);
    const QRect inside(shadowMargin, shadowMargin, panel.width(), panel.height());
    banner_->setGeometry(inside);
    toast_->setGeometry(inside);
}

bool ToastAndErrorOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only observed: the base filter returns false, so the host still handles it.
    if (watched == &host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

}  // namespace veilbrook
