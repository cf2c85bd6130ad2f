/*
 * Assembles the main window and switches it between the dropzone, the inspecting state and the
 * rules with the bottom pane. The constructor builds the widgets, connects the view model's change
 * signals to the refresh and present methods, and calls these once for the starting state. They
 * read the view model afresh on each call, so a repeated signal does not open a second sheet.
 * Toolbar buttons and dropped files act on the view model, and the window follows through its
 * signals. File drags are caught by an application-wide event filter before the widgets under the
 * pointer see them.
 */
#include "Views/WorkbenchView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "App/WorkbenchViewModel.h"
#include "Engines/DemoDumpGenerator.h"
#include "Views/BottomPane.h"
#include "Views/ColumnRulesPane.h"
#include "Views/Controls.h"
#include "Views/EmptyDropzoneView.h"
#include "Views/FeedbackView.h"
#include "Views/ScrubProgressSheet.h"
#include "Views/SidebarView.h"
#include "Views/Style.h"
#include "Views/SymbolIcons.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/ToastAndErrorOverlay.h"

namespace veilbrook {

namespace {

using DemoDumpGenerator::DemoKind;
using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

// The large indeterminate spinner: twelve spokes fading behind the leading one. It only ticks
// while it is on screen.
class InspectingSpinner final : public QWidget {
public:
    explicit InspectingSpinner(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("inspectingSpinner"));
        setFixedSize(32, 32);
        timer_.setInterval(80);
        connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % spokes;
            update();
        });
    }

    bool isSpinning() const { return timer_.isActive(); }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const qreal radius = std::min(width(), height()) / 2.0;
        const QColor base = palette().color(QPalette::WindowText);
        for (int i = 0; i < spokes; ++i) {
            QColor spoke = base;
            // How many steps spoke i lies behind the leading one; adding spokes keeps the
            // remainder from going negative. With step_ at 2, spoke 2 has age 0 and alpha 0.85,
            // spoke 1 has age 1, and spoke 3 has age 11 and alpha 0.20.
            const int age = (step_ - i + spokes) % spokes;
            spoke.setAlphaF(static_cast<float>(0.85 - 0.65 * age / (spokes - 1)));
            painter.setPen(QPen(spoke, radius * 0.16, Qt::SolidLine, Qt::RoundCap));
            painter.save();
            // Spokes are drawn pointing straight up and turned into place, 30 degrees apart. Save
            // and restore keep the rotations from adding up.
            painter.rotate(360.0 * i / spokes);
            painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius * 0.92));
            painter.restore();
        }
    }

private:
    static constexpr int spokes = 12;
    QTimer timer_;
    int step_ = 0;
};

// A drag or drop that offers at least one local file.
bool offersFileURL(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) return true;
    }
    return false;
}

bool isDragEvent(QEvent::Type type) {
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::DragLeave || type == QEvent::Drop;
}

QIcon toolbarIcon(const QWidget& widget, std::string_view symbol) {
    return SymbolIcons::icon(symbol, widget.palette().color(QPalette::ButtonText));
}

}  // namespace

WorkbenchView::WorkbenchView(WorkbenchViewModel& viewModel, FeedbackFormFactory makeFeedbackForm, QWidget* parent)
    : QMainWindow(parent), viewModel_(viewModel), makeFeedbackForm_(std::move(makeFeedbackForm)) {
    setObjectName(QStringLiteral("workbenchView"));
    setWindowTitle(QStringLiteral("Veilbrook"));
    setMinimumSize(minimumContentSize);
    resize(defaultSize);
    setUnifiedTitleAndToolBarOnMac(true);

    buildToolbar();

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("workbenchContent"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    modes_ = new QStackedWidget(content);
    dropzone_ = new EmptyDropzoneView(viewModel_, isDropTargeted_, modes_);
    modes_->addWidget(dropzone_);
    // Also makes rulesPane_, detail_ and the other members the connections and refresh methods
    // below rely on, so it has to run before them.
    workbenchSplit_ = buildWorkbenchSplit();
    modes_->addWidget(workbenchSplit_);
    layout->addWidget(modes_);
    setCentralWidget(content);
    // Laid last, so it lies over everything else in the content.
    overlay_ = new ToastAndErrorOverlay(viewModel_, *content);

    // The whole window takes file drops: drags over widgets that take drops of their own (text
    // fields) are caught on their way in, so a file is never pasted into a field as text.
    setAcceptDrops(true);
    // Installed on the application, because a filter on the window would see only the events sent
    // to the window itself and not those sent to its child widgets.
    qApp->installEventFilter(this);

    // Both refreshes are needed for either signal, since the page shown and the enabled buttons
    // each depend on the inspection and on whether one is running.
    connect(&viewModel_, &WorkbenchViewModel::inspectionChanged, this, [this] {
        refreshContent();
        refreshToolbar();
    });
    connect(&viewModel_, &WorkbenchViewModel::isInspectingChanged, this, [this] {
        refreshContent();
        refreshToolbar();
    });
    connect(&viewModel_, &WorkbenchViewModel::isScrubbingChanged, this, [this] {
        refreshToolbar();
        presentProgressSheet();
    });
    connect(&viewModel_, &WorkbenchViewModel::showFeedbackSheetChanged, this, &WorkbenchView::presentFeedbackSheet);
    // The counter only signals: every change asks for the filter field's focus.
    connect(&viewModel_, &WorkbenchViewModel::focusSearchTriggerChanged, this,
            [this] { rulesPane_->setColumnSearchFocused(true); });
    connect(rulesPane_, &ColumnRulesPane::columnSearchFocusedChanged, this,
            [this](bool focused) { isColumnSearchFocused_ = focused; });

    // The view model may already hold an inspection, a run or a feedback request by now, and no
    // signal would announce it again.
    refreshContent();
    refreshToolbar();
    presentProgressSheet();
    presentFeedbackSheet();
}

WorkbenchView::~WorkbenchView() {
    // Taking the window down moves focus out of the filter field; by then this is no longer a
    // WorkbenchView, so nothing may reach it any more.
    qApp->removeEventFilter(this);
    rulesPane_->disconnect(this);
    viewModel_.disconnect(this);
}

// Makes the toolbar and connects its buttons to the view model. Only the recipe and scrub buttons
// are kept as members, because refreshToolbar has to enable and disable them later.
void WorkbenchView::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar_->setObjectName(QStringLiteral("workbenchToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    // The main window's context menu offers this action to hide toolbars; disabled, it leaves the
    // toolbar in place.
    toolbar_->toggleViewAction()->setEnabled(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    // The help texts name the menu commands' shortcuts; the toolbar itself binds no keys.
    const auto shortcut = [](QKeyCombination keys) { return Style::shortcutText(QKeySequence(keys)); };

    auto* open = new QToolButton(toolbar_);
    open->setObjectName(QStringLiteral("toolbarOpenDump"));
    open->setText(QStringLiteral("Open Dump"));
    open->setIcon(toolbarIcon(*open, "folder.badge.plus"));
    open->setToolTip(QStringLiteral("Open a PostgreSQL, MySQL, SQLite, or CSV/TSV dump (") +
                     shortcut(Qt::CTRL | Qt::Key_O) + QStringLiteral(")"));
    open->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(open, &QToolButton::clicked, &viewModel_, &WorkbenchViewModel::presentOpenPanel);
    toolbar_->addWidget(open);

    auto* demo = new QToolButton(toolbar_);
    demo->setObjectName(QStringLiteral("toolbarLoadDemo"));
    demo->setText(QStringLiteral("Load Demo"));
    demo->setIcon(toolbarIcon(*demo, "sparkles"));
    demo->setToolTip(QStringLiteral("Load a realistic built-in demo dump with FK relations and JSONB PII"));
    demo->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    demo->setPopupMode(QToolButton::InstantPopup);
    auto* demoMenu = new QMenu(demo);
    demoMenu->addAction(QStringLiteral("Postgres E-Commerce pg_dump"), &viewModel_,
                        [this] { viewModel_.loadDemo(DemoKind::postgresEcommerce); });
    demoMenu->addAction(QStringLiteral("SQLite SaaS Database"), &viewModel_,
                        [this] { viewModel_.loadDemo(DemoKind::sqliteSaaS); });
    demo->setMenu(demoMenu);
    toolbar_->addWidget(demo);

    recipeButton_ = new QToolButton(toolbar_);
    recipeButton_->setObjectName(QStringLiteral("toolbarRecipe"));
    recipeButton_->setText(QStringLiteral("Recipe"));
    recipeButton_->setIcon(toolbarIcon(*recipeButton_, "doc.badge.gearshape"));
    recipeButton_->setToolTip(QStringLiteral("Import or export reusable .veilbrook.json team scrub recipes (") +
                              shortcut(Qt::CTRL | Qt::Key_S) + QStringLiteral(")"));
    recipeButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    recipeButton_->setPopupMode(QToolButton::InstantPopup);
    auto* recipeMenu = new QMenu(recipeButton_);
    recipeMenu->addAction(toolbarIcon(*recipeButton_, "square.and.arrow.down"),
                          QStringLiteral("Import Recipe (.veilbrook.json)…"), &viewModel_,
                          &WorkbenchViewModel::importRecipe);
    recipeMenu->addAction(toolbarIcon(*recipeButton_, "square.and.arrow.up"),
                          QStringLiteral("Export Recipe (.veilbrook.json)…"), &viewModel_,
                          &WorkbenchViewModel::exportRecipe);
    recipeButton_->setMenu(recipeMenu);
    toolbar_->addWidget(recipeButton_);

    // The doubled ampersand is shown as a single one, where a lone one would mark a keyboard
    // mnemonic.
    scrubButton_ = new QPushButton(QStringLiteral("Scrub && Export"), toolbar_);
    scrubButton_->setObjectName(QStringLiteral("toolbarScrubExport"));
    scrubButton_->setToolTip(QStringLiteral("Stream-scrub dump to a new file without mutating the original (") +
                             shortcut(Qt::CTRL | Qt::Key_R) + QStringLiteral(")"));
    // Copied before styleButton changes the palette, so that the ordinary disabled colours are at
    // hand to be put back.
    const QPalette resting = scrubButton_->palette();
    styleButton(scrubButton_, ButtonStyle::borderedProminent, ControlSize::regular, "play.fill");
    // The prominent colours only while the button can be pressed; disabled it looks like any other.
    QPalette prominent = scrubButton_->palette();
    for (QPalette::ColorRole role : {QPalette::Button, QPalette::ButtonText}) {
        prominent.setColor(QPalette::Disabled, role, resting.color(QPalette::Disabled, role));
    }
    scrubButton_->setPalette(prominent);
    // The icon is drawn again after the palette is corrected, as its colour has to match the
    // button text in each state. It gets one pixmap for the enabled and one for the disabled mode,
    // each at single and double pixel density. The side is read here because styleButton has run
    // by now.
    const int side = scrubButton_->iconSize().width();
    QIcon play;
    for (const qreal ratio : {1.0, 2.0}) {
        play.addPixmap(SymbolIcons::pixmap("play.fill", side, prominent.color(QPalette::Active, QPalette::ButtonText), ratio),
                       QIcon::Normal);
        play.addPixmap(SymbolIcons::pixmap("play.fill", side, prominent.color(QPalette::Disabled, QPalette::ButtonText), ratio),
                       QIcon::Disabled);
    }
    scrubButton_->setIcon(play);
    connect(scrubButton_, &QPushButton::clicked, &viewModel_, &WorkbenchViewModel::startScrubAndExport);
    toolbar_->addWidget(scrubButton_);

    auto* feedback = new QToolButton(toolbar_);
    feedback->setObjectName(QStringLiteral("toolbarFeedback"));
    feedback->setIcon(toolbarIcon(*feedback, "bubble.left.and.exclamationmark.bubble.right"));
    feedback->setToolTip(QStringLiteral("Send Feedback or Report a Bug"));
    feedback->setAccessibleName(QStringLiteral("Send Feedback or Report a Bug"));
    feedback->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Only raises the flag; showFeedbackSheetChanged then leads to presentFeedbackSheet, which
    // makes the form.
    connect(feedback, &QToolButton::clicked, &viewModel_, [this] { viewModel_.setShowFeedbackSheet(true); });
    toolbar_->addWidget(feedback);
}

// Puts the sidebar beside a stack holding the inspecting state and the rules. The order matters:
// detail_ must exist before the two build calls, which use it as the parent of what they make.
QWidget* WorkbenchView::buildWorkbenchSplit() {
    auto* split = new QSplitter(Qt::Horizontal, modes_);
    split->setObjectName(QStringLiteral("workbenchSplit"));
    split->setChildrenCollapsible(false);

    sidebar_ = new SidebarView(viewModel_, split);
    sidebar_->setObjectName(QStringLiteral("sidebarView"));
    sidebar_->setMinimumWidth(245);
    sidebar_->setMaximumWidth(320);
    split->addWidget(sidebar_);

    detail_ = new QStackedWidget(split);
    detail_->setObjectName(QStringLiteral("detailColumn"));
    inspectingState_ = buildInspectingState();
    detail_->addWidget(inspectingState_);
    detail_->addWidget(buildDetailSplit());
    split->addWidget(detail_);

    // The sidebar starts at 270 and does not stretch, so the detail column takes up the change
    // when the window is resized. Dragging the handle moves the sidebar between 245 and 320.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({270, defaultSize.width() - 270});
    return split;
}

QWidget* WorkbenchView::buildInspectingState() {
    auto* state = new QWidget(detail_);
    state->setObjectName(QStringLiteral("inspectingStateView"));
    auto* column = new QVBoxLayout(state);
    column->setSpacing(14);
    // This stretch and the one at the end share the spare height equally, which keeps the spinner
    // and its two lines in the middle.
    column->addStretch(1);
    column->addWidget(new InspectingSpinner(state), 0, Qt::AlignHCenter);
    auto* headline = new TextLine(QStringLiteral("Inspecting schema & auto-detecting PII…"),
                                  Style::font(TextStyle::headline), Tint{ColorRole::primary}, state);
    headline->setObjectName(QStringLiteral("inspectingHeadline"));
    headline->setAlignment(Qt::AlignCenter);
    column->addWidget(headline, 0, Qt::AlignHCenter);
    auto* caption = new TextLine(QStringLiteral("Streaming headers and first 50 rows per table off the main thread."),
                                 Style::font(TextStyle::caption), Tint{ColorRole::secondary}, state);
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return state;
}

QWidget* WorkbenchView::buildDetailSplit() {
    detailSplit_ = new QSplitter(Qt::Vertical, detail_);
    detailSplit_->setObjectName(QStringLiteral("detailSplit"));
    // With collapsing off, the handle stops at the minimum heights set below, 240 for the rules
    // and 220 for the bottom pane, and neither can be dragged out of sight.
    detailSplit_->setChildrenCollapsible(false);
    rulesPane_ = new ColumnRulesPane(viewModel_, detailSplit_);
    rulesPane_->setObjectName(QStringLiteral("columnRulesPane"));
    rulesPane_->setMinimumHeight(240);
    bottomPane_ = new BottomPane(viewModel_, detailSplit_);
    bottomPane_->setObjectName(QStringLiteral("bottomPane"));
    bottomPane_->setMinimumHeight(220);
    detailSplit_->addWidget(rulesPane_);
    detailSplit_->addWidget(bottomPane_);
    // The stretch factors repeat the starting sizes, so the two panes share added height in
    // roughly the proportion they began with.
    detailSplit_->setStretchFactor(0, 350);
    detailSplit_->setStretchFactor(1, 320);
    detailSplit_->setSizes({350, 320});
    return detailSplit_;
}

ScrubProgressSheet* WorkbenchView::progressSheet() const { return progressSheet_.data(); }

FeedbackView* WorkbenchView::feedbackSheet() const { return feedbackSheet_.data(); }

// Answers from the stacks and not from the view model, so it tells which page is set at the
// moment. The outer stack is asked first, because detail_ keeps a current page even while the
// dropzone covers it.
WorkbenchView::Content WorkbenchView::content() const {
    if (modes_->currentWidget() == dropzone_) return Content::emptyDropzone;
    return detail_->currentWidget() == inspectingState_ ? Content::inspecting : Content::rules;
}

void WorkbenchView::refreshContent() {
    // The dropzone needs both conditions: no inspection held and none running. A first inspection
    // therefore already shows the split with the spinner, and so does a new one started while an
    // earlier result is still held, because the inner page depends on isInspecting alone.
    const bool empty = !viewModel_.inspection() && !viewModel_.isInspecting();
    modes_->setCurrentWidget(empty ? static_cast<QWidget*>(dropzone_) : workbenchSplit_);
    detail_->setCurrentWidget(viewModel_.isInspecting() ? inspectingState_ : static_cast<QWidget*>(detailSplit_));
}

// Recipes need only a loaded inspection. Scrubbing also needs that no scrub and no inspection is
// running, so the button goes dead as soon as a run starts and a second click cannot begin
// another.
void WorkbenchView::refreshToolbar() {
    const bool loaded = viewModel_.inspection().has_value();
    recipeButton_->setEnabled(loaded);
    scrubButton_->setEnabled(loaded && !viewModel_.isScrubbing() && !viewModel_.isInspecting());
}

void WorkbenchView::presentProgressSheet() {
    if (viewModel_.isScrubbing()) {
        // A repeated signal during a run finds the sheet already there and leaves it alone.
        if (progressSheet_) return;
        progressSheet_ = new ScrubProgressSheet(viewModel_, this);
        progressSheet_->open();
        return;
    }
    // The run has ended: the sheet, which refuses to be closed while it runs, now goes.
    if (ScrubProgressSheet* sheet = progressSheet_.data()) {
        // The pointer is emptied first, so progressSheet() no longer returns a sheet that is on
        // its way out. Hiding does not ask the sheet for consent as closing would, and deleteLater
        // leaves the deletion to the event loop, in case code of the sheet is still on the call
        // stack.
        progressSheet_.clear();
        sheet->hide();
        sheet->deleteLater();
    }
}

// Brings the form into line with the view model's flag, in both directions: a raised flag opens a
// form, a lowered one closes the form that is open.
void WorkbenchView::presentFeedbackSheet() {
    if (viewModel_.showFeedbackSheet()) {
        // One form at a time. Without a factory, or when it returns null, nothing is opened and
        // the flag is left as it is.
        if (feedbackSheet_ || !makeFeedbackForm_) return;
        FeedbackView* form = makeFeedbackForm_(this);
        if (form == nullptr) return;
        feedbackSheet_ = form;
        form->setWindowModality(Qt::WindowModal);
        // Closing the form (Cancel, Done, Escape) writes false back into the binding.
        connect(form, &QDialog::finished, this, [this, form] {
            // The pointer is emptied before the flag is lowered, because lowering it can call
            // presentFeedbackSheet again at once; that call must find no form, or it would reject
            // the one that has just finished. The comparison leaves a different form's pointer
            // alone.
            if (feedbackSheet_ == form) feedbackSheet_.clear();
            form->deleteLater();
            viewModel_.setShowFeedbackSheet(false);
        });
        form->open();
        return;
    }
    if (FeedbackView* form = feedbackSheet_.data()) {
        // Here the flag was lowered from elsewhere while the form was open. Rejecting it emits
        // finished, and the handler connected above then deletes the form, so it is not deleted
        // here.
        feedbackSheet_.clear();
        form->reject();
    }
}

bool WorkbenchView::handleDrop(const QMimeData& data) {
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        // Accepted before anything is opened; a URL without a path is then quietly ignored.
        const QString localPath = url.toLocalFile();
        if (localPath.isEmpty()) return true;
        const std::filesystem::path path(QFile::encodeName(localPath).toStdString());
        // The view model is the timer's context, so the call is dropped if it is destroyed before
        // the event loop comes round. The lambda holds its own copy of the path and does not
        // capture the window, as neither the mime data nor this window need last until then.
        QTimer::singleShot(0, &viewModel_, [&viewModel = viewModel_, path] { viewModel.openFile(path); });
        return true;
    }
    return false;
}

void WorkbenchView::setDropTargeted(bool targeted) {
    // Move events arrive in a stream during a drag, so an unchanged state returns before it causes
    // a repaint.
    if (isDropTargeted_ == targeted) return;
    isDropTargeted_ = targeted;
    // Repaints the frame and, with it, the tile inside.
    dropzone_->update();
}

bool WorkbenchView::eventFilter(QObject* watched, QEvent* event) {
    // Every event of the application's objects passes through here, so the cheap test of the type
    // comes first.
    if (!isDragEvent(event->type())) return QMainWindow::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Dialogs and sheets are windows of their own, even as children of this one, so drags over
    // them are left to them.
    if (widget == nullptr || widget->window() != this) return QMainWindow::eventFilter(watched, event);
    return handleDragEvent(event);
}

// Handles a drag or drop over any widget of this window. Returning true stops the event here;
// returning false lets it go on to the widget, which is how text can still be dragged into a
// field.
bool WorkbenchView::handleDragEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // One cast serves both types, since QDragEnterEvent derives from QDragMoveEvent.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!offersFileURL(drag->mimeData())) {
            setDropTargeted(false);
            return false;
        }
        setDropTargeted(true);
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        // A leave also comes when the drag passes from one drop-taking widget to another; the
        // enter or move that follows turns the highlight on again. The widget gets the leave as
        // well.
        setDropTargeted(false);
        return false;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // Cleared before the data is looked at, since a drop ends the drag whether or not it holds
        // a file, and no leave event follows it.
        setDropTargeted(false);
        if (!offersFileURL(drop->mimeData())) return false;
        if (handleDrop(*drop->mimeData())) {
            drop->acceptProposedAction();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace veilbrook
