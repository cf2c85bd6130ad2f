#pragma once

// The bottom pane of the detail column: a tab bar (segmented picker bound to `bottomTab`, the
// sample caption, the leak label and the reveal button of the last audit) over either the live
// diff preview or the audit summary. Writes only `bottomTab`; calls `showInFolder`.

#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace veilbrook {

class WorkbenchViewModel;
class AuditSummaryView;
class ChipLabel;
class LiveDiffPreview;
class SegmentedPicker;
class TextLine;

class BottomPane : public QWidget {
    Q_OBJECT

public:
    explicit BottomPane(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    LiveDiffPreview* liveDiffPreview() const { return preview_; }
    AuditSummaryView* auditSummary() const { return audit_; }

private:
    void refresh();

    WorkbenchViewModel& viewModel_;
    SegmentedPicker* picker_ = nullptr;
    TextLine* caption_ = nullptr;
    QWidget* auditBadge_ = nullptr;
    ChipLabel* leakLabel_ = nullptr;
    QStackedWidget* content_ = nullptr;
    LiveDiffPreview* preview_ = nullptr;
    AuditSummaryView* audit_ = nullptr;
};

}  // namespace veilbrook
