/*
 * Builds the sidebar, column rules and bottom pane over one view model for each built-in demo,
 * checks what they show, and saves pictures on the way. The order matters: the preset is applied
 * and the preview has caught up before the first pictures, and the scrub has finished before the
 * audit ones.
 */
#include <QSplitter>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "PaneTestSupport.h"
#include "Views/AuditSummaryView.h"
#include "Views/BottomPane.h"
#include "Views/ColumnRulesPane.h"
#include "Views/LiveDiffPreview.h"
#include "Views/SidebarView.h"

namespace veilbrook {
namespace {

// Pictures of every pane in a loaded demo, for review (set VEILBROOK_SCREENSHOT_DIR to keep
// them). Each demo is also walked as a user would: a preset shows every column of the chosen
// table with its sample rows scrubbed, and a run ends on the audit.
TEST(PaneScreenshotTest, PanesOfALoadedDemo) {
    for (auto kind : allCases<DemoDumpGenerator::DemoKind>) {
        testing::LoadedWorkbench workbench(kind);
        ASSERT_TRUE(workbench.loaded());
        auto& viewModel = workbench.viewModel();
        const QString prefix = QString::fromUtf8(DemoDumpGenerator::rawValue(kind).data()) + QLatin1Char('-');

        // Declared after the workbench, so it is destroyed first and its panes go before the view
        // model they refer to. The panes are created with parents inside this splitter, which
        // therefore deletes them.
        QSplitter window(Qt::Horizontal);
        window.resize(1240, 800);
        auto* sidebar = new SidebarView(viewModel, &window);
        auto* detail = new QSplitter(Qt::Vertical, &window);
        auto* rules = new ColumnRulesPane(viewModel, detail);
        auto* bottom = new BottomPane(viewModel, detail);
        window.setSizes({270, 970});
        detail->setSizes({400, 400});
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // Picks the third table when there is one; with two or fewer, the current selection stays.
        if (viewModel.tables().size() > 2) {
            viewModel.setSelectedTableName(viewModel.tables()[2].name);
        }
        viewModel.applyPreset(ScrubPreset::llmSafe);
        // Read after the preset, so the copied columns carry the rules that the loop below tests
        // with isActiveScrub().
        const std::optional<TableSchema> table = viewModel.selectedTable();
        ASSERT_TRUE(table.has_value());
        const LiveDiffPreview& preview = *bottom->liveDiffPreview();
        const auto columnCount = table->columns.size();
        // The preview shows at most maximumPreviewRows rows, so a table with more samples is
        // expected to be cut to that number.
        const auto rowCount = std::min(table->sampleRows.size(), RuleOperations::maximumPreviewRows);
        // The panes may lag behind the view model, so the list and both preview dimensions have to
        // match before any cell is read.
        ASSERT_TRUE(testing::waitUntil([&] {
            return rules->listedColumnIndices().size() == columnCount &&
                   static_cast<std::size_t>(preview.shownColumnCount()) == columnCount &&
                   static_cast<std::size_t>(preview.shownRowCount()) == rowCount;
        })) << prefix.toStdString();
        // Every active column shows its first sample value changed.
        for (std::size_t c = 0; c < columnCount && rowCount > 0; ++c) {
            // Only row 0 is read, and the loop does not run when there are no rows. Missing or
            // empty originals are skipped, since they hold no sample value to change.
            const DiffCell cell = preview.cell(0, static_cast<int>(c));
            if (table->columns[c].isActiveScrub() && cell.original && !cell.original->empty()) {
                EXPECT_TRUE(cell.changed) << prefix.toStdString() << table->columns[c].columnName;
            }
        }
        testing::saveScreenshot(*sidebar, prefix + QStringLiteral("sidebar"));
        testing::saveScreenshot(*rules, prefix + QStringLiteral("column-rules"));
        testing::saveScreenshot(*bottom, prefix + QStringLiteral("live-diff"));

        ASSERT_TRUE(workbench.scrub());
        // After a run the bottom pane swaps the preview for the audit, so one must be visible and
        // the other hidden.
        ASSERT_TRUE(testing::waitUntil([&] { return bottom->auditSummary()->isVisible(); })) << prefix.toStdString();
        EXPECT_FALSE(bottom->auditSummary()->isShowingPlaceholder());
        EXPECT_FALSE(preview.isVisible());
        testing::saveScreenshot(*bottom, prefix + QStringLiteral("bottom-audit"));
        testing::saveScreenshot(window, prefix + QStringLiteral("workbench"));
    }
}

}  // namespace
}  // namespace veilbrook
