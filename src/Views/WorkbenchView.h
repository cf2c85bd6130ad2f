#pragma once

// The main window: the empty drop zone before anything is loaded, else the split of the sidebar
// and the detail column (the inspecting state, or the rules pane over the bottom pane). It
// carries the toolbar, takes one file dropped anywhere on it, moves keyboard focus to the
// column filter when asked, presents the progress sheet and the feedback form as window-modal
// sheets bound to `isScrubbing` and `showFeedbackSheet`, and lays the toast and the error banner
// over its bottom edge. Everything it shows and does goes through the shared view model; its
// only own state is the filter's focus flag and the drag-hover flag.

#include <QMainWindow>
#include <QPointer>
#include <QSize>

#include <functional>

class QMimeData;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace veilbrook {

class WorkbenchViewModel;
class BottomPane;
class ColumnRulesPane;
class EmptyDropzoneView;
class FeedbackView;
class ScrubProgressSheet;
class SidebarView;
class ToastAndErrorOverlay;

class WorkbenchView : public QMainWindow {
    Q_OBJECT

public:
    // Makes a new feedback form, parented to the window, for each opening of the sheet.
    using FeedbackFormFactory = std::function<FeedbackView*(QWidget* parent)>;

    // Which alternative the window shows.
    enum class Content { emptyDropzone, inspecting, rules };

    static constexpr QSize defaultSize{1240, 800};
    static constexpr QSize minimumContentSize{1020, 680};

    WorkbenchView(WorkbenchViewModel& viewModel, FeedbackFormFactory makeFeedbackForm, QWidget* parent = nullptr);
    ~WorkbenchView() override;

    Content content() const;
    bool isDropTargeted() const { return isDropTargeted_; }
    bool isColumnSearchFocused() const { return isColumnSearchFocused_; }

    // Opens the first local file the drop offers (on a later turn of the event loop) and says
    // whether the drop was accepted: true as soon as any item is a file URL.
    bool handleDrop(const QMimeData& data);

    QToolBar* workbenchToolbar() const { return toolbar_; }
    EmptyDropzoneView* emptyDropzoneView() const { return dropzone_; }
    SidebarView* sidebarView() const { return sidebar_; }
    ColumnRulesPane* columnRulesPane() const { return rulesPane_; }
    BottomPane* bottomPane() const { return bottomPane_; }
    ToastAndErrorOverlay* overlay() const { return overlay_; }
    // The sheets while they are presented.
    ScrubProgressSheet* progressSheet() const;
    FeedbackView* feedbackSheet() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildToolbar();
    QWidget* buildWorkbenchSplit();
    QWidget* buildInspectingState();
    QWidget* buildDetailSplit();

    void refreshContent();
    void refreshToolbar();
    void presentProgressSheet();
    void presentFeedbackSheet();
    void setDropTargeted(bool targeted);
    bool handleDragEvent(QEvent* event);

    WorkbenchViewModel& viewModel_;
    FeedbackFormFactory makeFeedbackForm_;

    bool isColumnSearchFocused_ = false;
    bool isDropTargeted_ = false;

    QToolBar* toolbar_ = nullptr;
    QToolButton* recipeButton_ = nullptr;
    QPushButton* scrubButton_ = nullptr;
    QStackedWidget* modes_ = nullptr;
    EmptyDropzoneView* dropzone_ = nullptr;
    QWidget* workbenchSplit_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    QWidget* inspectingState_ = nullptr;
    QSplitter* detailSplit_ = nullptr;
    SidebarView* sidebar_ = nullptr;
    ColumnRulesPane* rulesPane_ = nullptr;
    BottomPane* bottomPane_ = nullptr;
    ToastAndErrorOverlay* overlay_ = nullptr;
    QPointer<ScrubProgressSheet> progressSheet_;
    QPointer<FeedbackView> feedbackSheet_;
};

}  // namespace veilbrook
