/*
 * Lays out a tab bar above two stacked pages, the live diff preview and the audit summary. The
 * view model holds the selected tab: a click on the picker only writes the new tab there, and the
 * pane follows when the model's signal reaches refresh(). That one slot derives the picker, page,
 * caption and leak badge from the model, so they can't drift apart. Both pages are created up
 * front and get the same view model, so switching tabs only changes which one is visible.
 */
#include "Views/BottomPane.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "App/WorkbenchViewModel.h"
#include "Views/AuditSummaryView.h"
#include "Views/ChipLabel.h"
#include "Views/Controls.h"
#include "Views/DisplayFormat.h"
#include "Views/Divider.h"
#include "Views/LiveDiffPreview.h"
#include "Views/RoundedPanel.h"
#include "Views/SegmentedPicker.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

BottomPane::BottomPane(WorkbenchViewModel& viewModel, QWidget* parent) : QWidget(parent), viewModel_(viewModel) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* tabBar = new RoundedPanel(Tint{ColorRole::windowBackground}, 0, this);
    tabBar->setObjectName(QStringLiteral("bottomTabBar"));
    auto* bar = new QHBoxLayout(tabBar);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(12);

    QStringList labels;
    // Segments are added in the order of `allCases`, so a segment's index is also its index in
    // that array. The click handler and refresh() both convert between the two on that basis.
    for (WorkbenchViewModel::BottomTab tab : allCases<WorkbenchViewModel::BottomTab>) {
        labels << toQString(label(tab));
    }
    picker_ = new SegmentedPicker(labels, tabBar);
    picker_->setObjectName(QStringLiteral("bottomTabPicker"));
    picker_->setFont(Style::font(TextStyle::callout));
    // The full labels at the desktop's font size, and never narrower than the layout's 340.
    picker_->setFixedWidth(std::max(340, picker_->sizeHint().width()));
    connect(picker_, &SegmentedPicker::activated, this, [this](int index) {
        // The sign is tested before the cast, since -1 would turn into a huge unsigned number; an
        // index outside the array is ignored.
        if (index >= 0 && static_cast<std::size_t>(index) < allCases<WorkbenchViewModel::BottomTab>.size()) {
            viewModel_.setBottomTab(allCases<WorkbenchViewModel::BottomTab>[static_cast<std::size_t>(index)]);
        }
    });
    bar->addWidget(picker_, 0, Qt::AlignVCenter);

    caption_ = new TextLine(QString(), Style::font(TextStyle::caption), Tint{ColorRole::secondary}, tabBar);
    caption_->setObjectName(QStringLiteral("sampleCaption"));
    bar->addWidget(caption_, 0, Qt::AlignVCenter);
    // Pushes the badge that follows to the right end of the bar.
    bar->addStretch(1);

    // A wrapper around the leak label and the reveal button, so one setVisible() call shows or
    // hides both.
    auditBadge_ = new QWidget(tabBar);
    auto* badge = new QHBoxLayout(auditBadge_);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(8);
    leakLabel_ = new ChipLabel(auditBadge_);
    leakLabel_->setObjectName(QStringLiteral("leakLabel"));
    leakLabel_->setFont(Style::font(TextStyle::caption, QFont::DemiBold));
    leakLabel_->setPadding(0, 0);
    leakLabel_->setFillTint(Tint{ColorRole::clear});
    auto* reveal = new QPushButton(Style::revealInFileViewerTitle(), auditBadge_);
    reveal->setObjectName(QStringLiteral("revealOutputButton"));
    styleButton(reveal, ButtonStyle::bordered, ControlSize::small, "folder", TextStyle::caption);
    reveal->setToolTip(QStringLiteral("Reveal the scrubbed output file in %1").arg(Style::fileViewerName()));
    connect(reveal, &QPushButton::clicked, this, [this] {
        // Read at the time of the click, so the path is that of the latest audit and not of the
        // one present at construction.
        if (const auto& audit = viewModel_.lastAudit()) {
            viewModel_.showInFolder(audit->outputPath);
        }
    });
    badge->addWidget(leakLabel_, 0, Qt::AlignVCenter);
    badge->addWidget(reveal, 0, Qt::AlignVCenter);
    bar->addWidget(auditBadge_, 0, Qt::AlignVCenter);

    column->addWidget(tabBar);
    column->addWidget(new Divider(1.0, this));

    content_ = new QStackedWidget(this);
    preview_ = new LiveDiffPreview(viewModel_, content_);
    preview_->setObjectName(QStringLiteral("liveDiffPreview"));
    audit_ = new AuditSummaryView(viewModel_, content_);
    audit_->setObjectName(QStringLiteral("auditSummary"));
    content_->addWidget(preview_);
    content_->addWidget(audit_);
    column->addWidget(content_, 1);

    // Four signals share one slot because each can change something it shows: the tab drives
    // picker, page and caption, the tables and the selection drive the caption's row count, and
    // the audit drives the badge. A new input to refresh() needs its own connection here.
    connect(&viewModel_, &WorkbenchViewModel::bottomTabChanged, this, &BottomPane::refresh);
    connect(&viewModel_, &WorkbenchViewModel::tablesReplaced, this, &BottomPane::refresh);
    connect(&viewModel_, &WorkbenchViewModel::selectedTableNameChanged, this, &BottomPane::refresh);
    connect(&viewModel_, &WorkbenchViewModel::lastAuditChanged, this, &BottomPane::refresh);
    // Sets the initial state, as none of the signals has reached this pane yet.
    refresh();
}

void BottomPane::refresh() {
    const auto tab = viewModel_.bottomTab();
    const auto& cases = allCases<WorkbenchViewModel::BottomTab>;
    // The distance from the start of the array is the segment index, so the first case selects
    // segment 0.
    picker_->setCurrentIndex(static_cast<int>(std::find(cases.begin(), cases.end(), tab) - cases.begin()));
    // The two pages have different pointer types, so the casts give the conditional a common one.
    // Any tab other than the live diff shows the audit page.
    content_->setCurrentWidget(tab == WorkbenchViewModel::BottomTab::liveDiff ? static_cast<QWidget*>(preview_)
                                                                               : static_cast<QWidget*>(audit_));

    const auto index = viewModel_.selectedTableIndex();
    // The caption counts the selected table's rows, so it needs the diff tab and a selection; this
    // flag also guards the dereference of `index` below.
    const bool showCaption = tab == WorkbenchViewModel::BottomTab::liveDiff && index.has_value();
    caption_->setVisible(showCaption);
    if (showCaption) {
        const auto& rows = viewModel_.tables()[static_cast<std::size_t>(*index)].sampleRows;
        // The caption gives the number of rows the preview limit allows, not the size of the whole
        // sample. Both arguments of std::min must have the same type, so the cast comes
        // afterwards.
        const auto shown = static_cast<std::int64_t>(std::min(rows.size(), RuleOperations::maximumPreviewRows));
        caption_->setText(QStringLiteral("Showing %1 sampled rows · Live instant preview").arg(DisplayFormat::plainCount(shown)));
    }

    const auto& audit = viewModel_.lastAudit();
    // Independent of the tab, so the leak result and the reveal button stay in reach while the
    // diff is open.
    auditBadge_->setVisible(audit.has_value());
    if (audit) {
        // Any non-zero count switches the text, symbol and tint together; all three are set on
        // both paths, so nothing from an earlier audit remains.
        const bool leaked = audit->residualLeaksFound != 0;
        leakLabel_->setText(leaked ? QStringLiteral("%1 Leaks").arg(DisplayFormat::plainCount(audit->residualLeaksFound))
                                   : QStringLiteral("0 Leaks"));
        leakLabel_->setSymbol(leaked ? "exclamationmark.triangle.fill" : "checkmark.shield.fill");
        leakLabel_->setTextTint(Tint{leaked ? ColorRole::orange : ColorRole::green});
    }
}

}  // namespace veilbrook
