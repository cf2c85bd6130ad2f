/*
 * Builds the audit page once and afterwards only updates its texts, tints and visibility. The
 * constructor stacks a placeholder and a scrolling report, and buildReport() stores pointers to
 * the widgets that change. From then on each lastAuditChanged signal leads to refresh(), which
 * reads the audit from the view model and picks the page to show. The wording and card contents
 * come from two free functions that depend only on the summary passed in, so they can be used
 * without a widget.
 */
#include "Views/AuditSummaryView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "App/WorkbenchViewModel.h"
#include "Views/Controls.h"
#include "Views/DisplayFormat.h"
#include "Views/RoundedPanel.h"
#include "Views/SelectableText.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {

using Style::ColorRole;
using Style::TextStyle;
using Style::Tint;

// The position in this array is the link to the widgets: refresh() writes entry i into card i.
// Reordering entries moves them on screen, and changing their number means changing the size of
// `cards_` too.
std::array<MetricCardContent, 5> auditMetricCards(const ScrubAuditSummary& audit) {
    const Tint primary{ColorRole::primary};
    // Only the last card depends on this flag; the other four keep the primary tint whatever the
    // scan found.
    const bool leaked = audit.residualLeaksFound != 0;
    return {{
        {QStringLiteral("Input / Output"),
         DisplayFormat::byteCount(audit.inputBytes) + QStringLiteral(" → ") + DisplayFormat::byteCount(audit.outputBytes),
         primary},
        {QStringLiteral("Rows / Cells"),
         DisplayFormat::groupedCount(audit.rowsProcessed) + QStringLiteral(" rows · ") +
             DisplayFormat::groupedCount(audit.cellsScrubbed) + QStringLiteral(" cells"),
         primary},
        {QStringLiteral("Throughput"),
         DisplayFormat::fixedPoint(audit.throughputMBPerSec, 1) + QStringLiteral(" MB/s (") +
             DisplayFormat::fixedPoint(audit.durationSeconds, 2) + QStringLiteral("s)"),
         primary},
        {QStringLiteral("Peak RAM"), DisplayFormat::fixedPoint(audit.peakMemoryMB, 1) + QStringLiteral(" MB"), primary},
        {QStringLiteral("Leak Scan"),
         leaked ? DisplayFormat::plainCount(audit.residualLeaksFound) + QStringLiteral(" found") : QStringLiteral("0 leaks"),
         Tint{leaked ? ColorRole::orange : ColorRole::green}},
    }};
}

QString auditHeading(const ScrubAuditSummary& audit) {
    if (audit.residualLeaksFound != 0) {
        return QStringLiteral("Scrub Complete · %1 Residual Token(s) Found").arg(DisplayFormat::plainCount(audit.residualLeaksFound));
    }
    return QStringLiteral("Scrub Complete · 0 Residual PII Leaks Detected");
}

AuditSummaryView::AuditSummaryView(WorkbenchViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    // Installed as this widget's own layout. refresh() and isShowingPlaceholder() cast layout()
    // back to QStackedLayout without a check, so replacing it with another kind would break both.
    auto* stack = new QStackedLayout(this);
    placeholder_ = new UnavailableContentView(
        QStringLiteral("No Scrub Run Yet"), "shield.checkered",
        QStringLiteral("Click Scrub & Export (%1) to stream-sanitize your dump and generate a compliance audit report.")
            .arg(Style::shortcutText(QKeySequence(Qt::CTRL | Qt::Key_R))),
        this);
    placeholder_->setObjectName(QStringLiteral("noScrubRunPlaceholder"));
    stack->addWidget(placeholder_);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why the horizontal bar can be off; a
    // report that is too tall scrolls vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership of the content. buildReport() also fills in the member
    // pointers that refresh() uses, so it has to run before the first refresh below.
    scroll->setWidget(buildReport());
    report_ = scroll;
    stack->addWidget(report_);

    connect(&viewModel_, &WorkbenchViewModel::lastAuditChanged, this, &AuditSummaryView::refresh);
    // The signal reports only later changes, so this call covers an audit the model may already
    // hold and otherwise selects the placeholder.
    refresh();
}

// Creates the report without real data: the heading, path, cards and token list start empty, and
// the symbol's initial look is overwritten by refresh() before the page is shown. The returned
// widget has no parent, so the caller must hand it to an owner.
QWidget* AuditSummaryView::buildReport() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("auditReport"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* banner = new QHBoxLayout;
    banner->setSpacing(12);
    statusSymbol_ = new SymbolView("checkmark.shield.fill", Style::font(TextStyle::title), Tint{ColorRole::green}, content);
    statusSymbol_->setObjectName(QStringLiteral("statusSymbol"));
    banner->addWidget(statusSymbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    heading_ = new TextLine(QString(), Style::font(TextStyle::headline), Tint{ColorRole::primary}, content);
    heading_->setObjectName(QStringLiteral("auditHeading"));
    outputPath_ = new SelectableText(content);
    outputPath_->setObjectName(QStringLiteral("outputPath"));
    outputPath_->setFont(Style::monospacedFont(TextStyle::caption));
    outputPath_->setTint(Tint{ColorRole::secondary});
    texts->addWidget(heading_);
    texts->addWidget(outputPath_);
    // The stretch of 1 gives the texts the spare width and pushes the button to the right edge.
    banner->addLayout(texts, 1);
    auto* reveal = new QPushButton(Style::revealInFileViewerTitle(), content);
    reveal->setObjectName(QStringLiteral("auditRevealButton"));
    styleButton(reveal, ButtonStyle::borderedProminent, ControlSize::regular, "folder");
    reveal->setToolTip(QStringLiteral("Open scrubbed file location in %1").arg(Style::fileViewerName()));
    // The audit is looked up at the click instead of being captured, so the button opens the
    // newest output. Without an audit the click does nothing.
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (const auto& audit = viewModel_.lastAudit()) {
            viewModel_.showInFolder(audit->outputPath);
        }
    });
    banner->addWidget(reveal, 0, Qt::AlignVCenter);
    column->addLayout(banner);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(12);
    for (int i = 0; i < static_cast<int>(cards_.size()); ++i) {
        auto* card = new RoundedPanel(Tint{ColorRole::controlBackground}, 8, content);
        card->setObjectName(QStringLiteral("metricCard"));
        // An explicit minimum replaces the one derived from the card's contents, so long values
        // can't stop the five columns from shrinking with the window.
        card->setMinimumWidth(10);
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(10, 10, 10, 10);
        stack->setSpacing(4);
        auto* title = new TextLine(QString(), Style::font(TextStyle::caption2, QFont::DemiBold), Tint{ColorRole::secondary}, card);
        title->setObjectName(QStringLiteral("metricTitle"));
        auto* value = new TextLine(QString(), Style::monospacedFont(TextStyle::callout, QFont::DemiBold), Tint{ColorRole::primary}, card);
        value->setObjectName(QStringLiteral("metricValue"));
        value->setMinimumScaleFactor(0.8);
        stack->addWidget(title);
        stack->addWidget(value);
        grid->addWidget(card, 0, i);
        // Equal stretch shares the spare width evenly among the columns.
        grid->setColumnStretch(i, 1);
        // These are plain pointers for refresh(); the labels belong to their card through Qt's
        // parent link.
        cards_[static_cast<std::size_t>(i)] = MetricCard{title, value};
    }
    column->addLayout(grid);

    flaggedBox_ = new RoundedPanel(Tint{ColorRole::orange, 0.08}, 8, content);
    flaggedBox_->setObjectName(QStringLiteral("flaggedBox"));
    auto* flagged = new QVBoxLayout(flaggedBox_);
    flagged->setContentsMargins(10, 10, 10, 10);
    flagged->setSpacing(4);
    flagged->addWidget(new TextLine(QStringLiteral("Flagged residual tokens (review disabled columns):"),
                                    Style::font(TextStyle::caption, QFont::DemiBold), Tint{ColorRole::orange}, flaggedBox_));
    flaggedTokens_ = new TextBlock(QString(), Style::monospacedFont(TextStyle::caption), Tint{ColorRole::secondary}, flaggedBox_);
    flaggedTokens_->setObjectName(QStringLiteral("flaggedTokens"));
    flagged->addWidget(flaggedTokens_);
    column->addWidget(flaggedBox_);
    // Takes up the leftover height, so a short report stays at the top instead of spreading out.
    column->addStretch(1);
    return content;
}

// Copies the current audit into the widgets. It can run any number of times, because it sets every
// changing text, tint and visibility anew instead of adding to what is there.
void AuditSummaryView::refresh() {
    auto* stack = static_cast<QStackedLayout*>(layout());
    const auto& audit = viewModel_.lastAudit();
    // The report keeps its old values here, which is harmless because it is hidden and gets
    // refilled before it is shown again.
    if (!audit) {
        stack->setCurrentWidget(placeholder_);
        return;
    }
    stack->setCurrentWidget(report_);
    const bool leaked = audit->residualLeaksFound != 0;
    statusSymbol_->setSymbol(leaked ? "exclamationmark.triangle.fill" : "checkmark.shield.fill");
    statusSymbol_->setTint(Tint{leaked ? ColorRole::orange : ColorRole::green});
    heading_->setText(auditHeading(*audit));
    outputPath_->setPlainTextIfChanged(QStringLiteral("Output written to ") + QString::fromStdString(audit->outputPath.string()));

    const auto contents = auditMetricCards(*audit);
    // One index serves both arrays, which works because each is declared with five elements.
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        cards_[i].title->setText(contents[i].title);
        cards_[i].value->setText(contents[i].value);
        cards_[i].value->setTint(contents[i].accent);
    }

    // Depends on the samples, not on the leak count that drives the banner, so a non-zero count
    // with no samples shows the warning without this box. A hidden box takes up no room in the
    // column.
    flaggedBox_->setVisible(!audit->residualLeakSamples.empty());
    QStringList samples;
    for (const std::string& sample : audit->residualLeakSamples) {
        samples << QString::fromStdString(sample);
    }
    // Two samples "a" and "b" read as "a, b"; an empty list clears tokens left from an earlier
    // audit.
    flaggedTokens_->setText(samples.join(QStringLiteral(", ")));
}

bool AuditSummaryView::isShowingPlaceholder() const {
    return static_cast<const QStackedLayout*>(layout())->currentWidget() == placeholder_;
}

}  // namespace veilbrook
