/*
 * Shows the view model's current scrub progress and keeps the dialog open for as long as the run
 * lasts. The constructor builds the rows and connects the view model's progress signal to
 * refresh(), which reads the latest report again each time rather than receiving it with the
 * signal. Cancel goes directly to the view model and closes nothing. reject() and closeEvent()
 * both ask isScrubbing(), so the sheet can be closed only after that has turned false.
 */
#include "Views/ScrubProgressSheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "App/WorkbenchViewModel.h"
#include "Views/Controls.h"
#include "Views/DisplayFormat.h"
#include "Views/Style.h"
#include "Views/SymbolView.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {

namespace {

using Style::ColorRole;
using Style::TextStyle;

// Outer width; the content gets 440 - 2 * 22 = 396 pixels, which the strut, the bar and the row of
// figures all use.
constexpr int sheetWidth = 440;
constexpr int sheetPadding = 22;

}  // namespace

// Free of widgets, so the wording of the figures can be had without building a sheet.
ScrubProgressFigures scrubProgressFigures(const ScrubProgress& progress) {
    return ScrubProgressFigures{
        .bytes = DisplayFormat::byteCount(progress.bytesProcessed) + QStringLiteral(" / ") +
                 DisplayFormat::byteCount(progress.totalBytes),
        .rows = DisplayFormat::groupedCount(progress.rowsProcessed) + QStringLiteral(" rows"),
        .throughput = DisplayFormat::fixedPoint(progress.throughputMBPerSec, 1) + QStringLiteral(" MB/s"),
    };
}

ScrubProgressSheet::ScrubProgressSheet(WorkbenchViewModel& viewModel, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("scrubProgressSheet"));
    setWindowTitle(QStringLiteral("Streaming PII Scrub in Progress…"));
    // Blocks input to the parent window, not to the application's other windows.
    setWindowModality(Qt::WindowModal);
    // No close button in the title bar: the run decides when the sheet goes.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    column->setSpacing(16);
    // The dialog follows its layout's size hint and cannot be resized by hand, so it grows and
    // shrinks as refresh() shows and hides rows.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The sheet keeps its width whether or not a report is shown.
    column->addStrut(sheetWidth - 2 * sheetPadding);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    const QFont title2 = Style::font(TextStyle::title2);
    auto* symbol = new SymbolView("shield.checkered", title2, Style::Tint{ColorRole::accent}, this);
    header->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new TextLine(QStringLiteral("Streaming PII Scrub in Progress…"), Style::font(TextStyle::headline),
                                 Style::Tint{ColorRole::primary}, this);
    heading->setObjectName(QStringLiteral("progressHeading"));
    titles->addWidget(heading);
    tableLabel_ = new TextLine(QString(), Style::font(TextStyle::caption), Style::Tint{ColorRole::secondary}, this);
    tableLabel_->setObjectName(QStringLiteral("progressTable"));
    titles->addWidget(tableLabel_);
    header->addLayout(titles);
    header->addStretch(1);
    column->addLayout(header);

    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    // A fine integer scale lets the bar move smoothly, since QProgressBar takes only whole values.
    bar_->setRange(0, progressBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(sheetWidth - 2 * sheetPadding);
    column->addWidget(bar_);

    // The three figures share one container so that refresh() can hide them with a single call.
    figures_ = new QWidget(this);
    auto* figureRow = new QHBoxLayout(figures_);
    figureRow->setContentsMargins(0, 0, 0, 0);
    const QFont figureFont = Style::monospacedFont(TextStyle::caption);
    const Style::Tint secondary{ColorRole::secondary};
    bytes_ = new TextLine(QString(), figureFont, secondary, figures_);
    bytes_->setObjectName(QStringLiteral("progressBytes"));
    rows_ = new TextLine(QString(), figureFont, secondary, figures_);
    rows_->setObjectName(QStringLiteral("progressRows"));
    throughput_ = new TextLine(QString(), figureFont, secondary, figures_);
    throughput_->setObjectName(QStringLiteral("progressThroughput"));
    figureRow->addWidget(bytes_);
    // Two equal stretches keep bytes at the left edge and throughput at the right, with the spare
    // room split evenly around the rows figure.
    figureRow->addStretch(1);
    figureRow->addWidget(rows_);
    figureRow->addStretch(1);
    figureRow->addWidget(throughput_);
    figures_->setFixedWidth(sheetWidth - 2 * sheetPadding);
    column->addWidget(figures_);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelScrubButton"));
    cancelButton_->setToolTip(QStringLiteral("Cancel streaming scrub and clean up partial output file"));
    styleButton(cancelButton_, ButtonStyle::bordered, ControlSize::regular);
    // No keyboard shortcut: Return must not cancel a run by accident.
    cancelButton_->setAutoDefault(false);
    // QDialog makes its push buttons auto-default, so both properties are switched off.
    cancelButton_->setDefault(false);
    actions->addWidget(cancelButton_);
    column->addLayout(actions);

    connect(cancelButton_, &QPushButton::clicked, &viewModel_, &WorkbenchViewModel::cancelScrub);
    connect(&viewModel_, &WorkbenchViewModel::scrubProgressChanged, this, &ScrubProgressSheet::refresh);
    // Sets the first state without waiting for a signal; with no report yet, this hides the table,
    // bar and figures.
    refresh();
}

// Visibility is settled before the early return, so a report that goes away hides the rows. Their
// old texts stay in the hidden labels until the next report replaces them.
void ScrubProgressSheet::refresh() {
    const std::optional<ScrubProgress>& progress = viewModel_.scrubProgress();
    tableLabel_->setVisible(progress.has_value());
    bar_->setVisible(progress.has_value());
    figures_->setVisible(progress.has_value());
    if (!progress) return;
    tableLabel_->setText(QStringLiteral("Table: ") + toQString(progress->currentTable));
    // A fraction of 0.42567 gives 4256.7, which rounds to step 4257 of 10000.
    bar_->setValue(static_cast<int>(std::lround(progress->fractionCompleted() * progressBarSteps)));
    const ScrubProgressFigures figures = scrubProgressFigures(*progress);
    bytes_->setText(figures.bytes);
    rows_->setText(figures.rows);
    throughput_->setText(figures.throughput);
}

// QDialog sends Escape here, so returning early is what makes the key do nothing during a run.
void ScrubProgressSheet::reject() {
    if (viewModel_.isScrubbing()) return;
    QDialog::reject();
}

void ScrubProgressSheet::closeEvent(QCloseEvent* event) {
    if (viewModel_.isScrubbing()) {
        // An ignored close event keeps the window open and makes close() return false. A presenter
        // that calls close() while isScrubbing() is still true therefore has no effect and must
        // call it again later.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace veilbrook
