#pragma once

// The audit tab: the report of the last successful scrub (status banner, five metric cards and
// the flagged residual tokens), or a placeholder before the first run. Reads `lastAudit`; its
// one action reveals the output file.

#include <QString>
#include <QWidget>

#include <array>

#include "Models/DumpModels.h"
#include "Views/Style.h"

class QPushButton;

namespace veilbrook {

class WorkbenchViewModel;
class RoundedPanel;
class SelectableText;
class SymbolView;
class TextBlock;
class TextLine;

struct MetricCardContent {
    QString title;
    QString value;
    Style::Tint accent;
};

// The five cards in order: Input / Output, Rows / Cells, Throughput, Peak RAM, Leak Scan.
std::array<MetricCardContent, 5> auditMetricCards(const ScrubAuditSummary& audit);
QString auditHeading(const ScrubAuditSummary& audit);

class AuditSummaryView : public QWidget {
    Q_OBJECT

public:
    explicit AuditSummaryView(WorkbenchViewModel& viewModel, QWidget* parent = nullptr);

    bool isShowingPlaceholder() const;

private:
    struct MetricCard {
        TextLine* title;
        TextLine* value;
    };

    QWidget* buildReport();
    void refresh();

    WorkbenchViewModel& viewModel_;
    QWidget* placeholder_ = nullptr;
    QWidget* report_ = nullptr;
    SymbolView* statusSymbol_ = nullptr;
    TextLine* heading_ = nullptr;
    SelectableText* outputPath_ = nullptr;
    std::array<MetricCard, 5> cards_{};
    RoundedPanel* flaggedBox_ = nullptr;
    TextBlock* flaggedTokens_ = nullptr;
};

}  // namespace veilbrook
