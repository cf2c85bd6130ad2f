/*
 * Exercises the lower pane of the workbench: column widths, diff cells, tab switching, the leak
 * label and the sample caption. Tests change rules, salt, table, tab or file, mostly through the
 * view model, and read the widgets back without asking for a refresh, so the pane is held to
 * following its model. Expected fakes are recomputed with a scrubber built from the current salt
 * instead of being written out. Column indexes count data columns from zero, whereas the table
 * header has one extra section in front.
 */
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include <fstream>

#include "ColumnRules.h"
#include "Engines/DeterministicScrubber.h"
#include "PaneTestSupport.h"
#include "Views/AuditSummaryView.h"
#include "Views/BottomPane.h"
#include "Views/ChipLabel.h"
#include "Views/ColumnRuleRow.h"
#include "Views/LiveDiffPreview.h"
#include "Views/SegmentedPicker.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {
namespace {

using Style::ColorRole;
using testing::child;

// Either the jsonbPathScrub strategy or the jsonb category is enough for 300. After that email and
// address get 230, address even when kept as is, and the remaining cases get 175.
TEST(DiffCellTest, ColumnWidthsGoByStrategyThenCategory) {
    struct Case {
        PIICategory category;
        ScrubStrategy strategy;
        int width;
    };
    const Case cases[] = {
        {PIICategory::none, ScrubStrategy::jsonbPathScrub, 300},
        {PIICategory::jsonb, ScrubStrategy::hmacHash, 300},
        {PIICategory::email, ScrubStrategy::hmacHash, 230},
        {PIICategory::address, ScrubStrategy::keepAsIs, 230},
        {PIICategory::phone, ScrubStrategy::phone, 175},
        {PIICategory::none, ScrubStrategy::keepAsIs, 175},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(previewColumnWidth(testing::makeRule({.name = "c", .category = c.category, .strategy = c.strategy})),
                  c.width);
    }
}

class BottomPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(workbench.loaded());
        pane = std::make_unique<BottomPane>(workbench.viewModel());
        pane->resize(1100, 420);
        pane->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
    }

    LiveDiffPreview& preview() { return *pane->liveDiffPreview(); }

    // Outlives the pane, which is built on its view model, because members are destroyed in
    // reverse order of declaration.
    testing::LoadedWorkbench workbench;
    std::unique_ptr<BottomPane> pane;
};

TEST_F(BottomPaneTest, PreviewShowsChangedAndUnchangedCellsOfTheSelectedTable) {
    auto& viewModel = workbench.viewModel();
    const auto email = workbench.columnIndex(0, "email");
    const auto phone = workbench.columnIndex(0, "phone");
    const auto plan = workbench.columnIndex(0, "plan");
    EXPECT_EQ(child<TextLine>(*pane, "sampleCaption")->text(), QStringLiteral("Showing 8 sampled rows · Live instant preview"));
    EXPECT_EQ(preview().shownRowCount(), 8);
    EXPECT_EQ(preview().shownColumnCount(), 9);

    viewModel.setRuleStrategy(0, email, ScrubStrategy::deterministicEmail);
    viewModel.setRuleEnabled(0, email, true);
    viewModel.setRuleEnabled(0, plan, false);
    const DiffCell faked = preview().cell(0, static_cast<int>(email));
    EXPECT_TRUE(faked.changed);
    EXPECT_EQ(faked.original, std::optional<std::string>("marisol.quenby@lumenforge.example"));
    EXPECT_EQ(faked.scrubbed, DeterministicScrubber(viewModel.salt()).scrub(std::string_view(*faked.original), workbench.rule(0, email)));
    EXPECT_FALSE(preview().cell(0, static_cast<int>(plan)).changed);

    // Row 3 holds a NULL phone.
    viewModel.setRuleStrategy(0, phone, ScrubStrategy::phone);
    viewModel.setRuleEnabled(0, phone, true);
    // The NULL sits at index 2. With preserve-null on it stays NULL and counts as unchanged; with
    // it off it gets a replacement, so the cell counts as changed although its original is still
    // empty.
    viewModel.setRulePreserveNull(0, phone, true);
    EXPECT_EQ(preview().cell(2, static_cast<int>(phone)), (DiffCell{std::nullopt, std::nullopt, false}));
    viewModel.setRulePreserveNull(0, phone, false);
    EXPECT_TRUE(preview().cell(2, static_cast<int>(phone)).changed);
    EXPECT_FALSE(preview().cell(2, static_cast<int>(phone)).original.has_value());
    // Nullify turns NULL into NULL, which is no change, even with preserve-null off. In row 0 the
    // phone has a value, so losing it is a change.
    viewModel.setRuleStrategy(0, phone, ScrubStrategy::nullify);
    EXPECT_EQ(preview().cell(2, static_cast<int>(phone)), (DiffCell{std::nullopt, std::nullopt, false}));
    EXPECT_EQ(preview().cell(0, static_cast<int>(phone)).scrubbed, std::nullopt);
    EXPECT_TRUE(preview().cell(0, static_cast<int>(phone)).changed);

    // A new salt changes every fake at once; the same salt gives the same fakes.
    const auto before = preview().cell(0, static_cast<int>(email));
    viewModel.regenerateSalt();
    EXPECT_NE(preview().cell(0, static_cast<int>(email)).scrubbed, before.scrubbed);
    viewModel.setSalt(DeterministicScrubber(viewModel.salt()).salt());
    const auto again = preview().cell(0, static_cast<int>(email));
    // Going to another table and back makes the preview show this one afresh. Salt and rules are
    // the same as before the switch, so the cell must be equal too.
    viewModel.setSelectedTableName(viewModel.tables()[1].name);
    viewModel.setSelectedTableName(viewModel.tables()[0].name);
    EXPECT_EQ(preview().cell(0, static_cast<int>(email)), again);

    // Header widths follow the rules; the wand marks active columns only.
    const QHeaderView* header = preview().tableView()->horizontalHeader();
    // Section 0, 42 wide, comes before the data columns, so column c is found at section c + 1.
    // Email gets 230 and the disabled plan column 175.
    EXPECT_EQ(header->sectionSize(0), 42);
    EXPECT_EQ(header->sectionSize(static_cast<int>(email) + 1), 230);
    EXPECT_EQ(header->sectionSize(static_cast<int>(plan) + 1), 175);
}

TEST_F(BottomPaneTest, RuleEditsRedrawOnlyTheEditedColumnOfTheShownTable) {
    auto& viewModel = workbench.viewModel();
    const auto shownCells = [this] {
        std::vector<std::vector<DiffCell>> cells(static_cast<std::size_t>(preview().shownRowCount()));
        for (int r = 0; r < preview().shownRowCount(); ++r) {
            for (int c = 0; c < preview().shownColumnCount(); ++c) {
                cells[static_cast<std::size_t>(r)].push_back(preview().cell(r, c));
            }
        }
        return cells;
    };
    const auto before = shownCells();

    // Another table's rules do not touch what is shown.
    viewModel.keepAll(1);
    EXPECT_EQ(shownCells(), before);

    // The edited column is scrubbed again and resized; every other column stays as drawn.
    const auto plan = workbench.columnIndex(0, "plan");
    // No setRuleEnabled call follows, yet the plan cell must come out changed in each row, so the
    // rule has to be active after the coupled setter.
    viewModel.setRuleStrategyCoupled(0, plan, ScrubStrategy::constantRedact);
    const auto after = shownCells();
    const DeterministicScrubber scrubber(viewModel.salt());
    for (std::size_t r = 0; r < after.size(); ++r) {
        for (std::size_t c = 0; c < after[r].size(); ++c) {
            if (static_cast<std::int64_t>(c) == plan) {
                EXPECT_EQ(after[r][c], RuleOperations::diffCell(scrubber, viewModel.tables()[0].sampleRows[r], c, workbench.rule(0, plan)));
                EXPECT_TRUE(after[r][c].changed);
            } else {
                EXPECT_EQ(after[r][c], before[r][c]) << r << "," << c;
            }
        }
    }
    // A switch to jsonbPathScrub must widen the column at once, to the 300 this strategy gives
    // even with category none.
    viewModel.setRuleStrategyCoupled(0, plan, ScrubStrategy::jsonbPathScrub);
    EXPECT_EQ(preview().tableView()->horizontalHeader()->sectionSize(static_cast<int>(plan) + 1), 300);
}

TEST_F(BottomPaneTest, TabPickerSwitchesContentAndHidesTheCaptionOnTheAuditTab) {
    auto& viewModel = workbench.viewModel();
    auto* picker = child<SegmentedPicker>(*pane, "bottomTabPicker");
    // The tab title names the cap of 20 rows, not the number on show, which is 8 for this table.
    EXPECT_EQ(picker->label(0), QStringLiteral("Live Diff Preview (20 Rows)"));
    EXPECT_EQ(picker->label(1), QStringLiteral("Audit Summary"));
    EXPECT_TRUE(child<QWidget>(*pane, "auditSummary")->isHidden() || !child<QWidget>(*pane, "auditSummary")->isVisible());
    // Clicking the middle of the second segment sends the change from widget to view model;
    // setBottomTab further down checks the opposite direction.
    QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(1).center());
    EXPECT_EQ(viewModel.bottomTab(), WorkbenchViewModel::BottomTab::audit);
    EXPECT_TRUE(pane->auditSummary()->isVisible());
    EXPECT_TRUE(pane->auditSummary()->isShowingPlaceholder());
    EXPECT_FALSE(child<TextLine>(*pane, "sampleCaption")->isVisible());
    // Without an audit there is neither leak label nor reveal button.
    EXPECT_FALSE(child<ChipLabel>(*pane, "leakLabel")->isVisible());
    EXPECT_FALSE(child<QPushButton>(*pane, "revealOutputButton")->isVisible());
    viewModel.setBottomTab(WorkbenchViewModel::BottomTab::liveDiff);
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_TRUE(preview().isVisible());
}

TEST_F(BottomPaneTest, AfterAScrubTheLeakLabelAndRevealButtonAppearOnBothTabs) {
    auto& viewModel = workbench.viewModel();
    ASSERT_TRUE(workbench.scrub());
    const auto& audit = *viewModel.lastAudit();
    // The test selects no tab itself, so the audit tab must be brought forward as part of the
    // scrub.
    EXPECT_EQ(viewModel.bottomTab(), WorkbenchViewModel::BottomTab::audit);
    auto* leak = child<ChipLabel>(*pane, "leakLabel");
    EXPECT_TRUE(leak->isVisible());
    // Either result is accepted, but the label must agree with the count: 0 gives a green check
    // mark, while 3 would give "3 Leaks" with an orange triangle.
    if (audit.residualLeaksFound == 0) {
        EXPECT_EQ(leak->text(), QStringLiteral("0 Leaks"));
        EXPECT_EQ(leak->symbol(), "checkmark.shield.fill");
        EXPECT_EQ(leak->textTint().role, ColorRole::green);
    } else {
        EXPECT_EQ(leak->text(), QStringLiteral("%1 Leaks").arg(audit.residualLeaksFound));
        EXPECT_EQ(leak->symbol(), "exclamationmark.triangle.fill");
        EXPECT_EQ(leak->textTint().role, ColorRole::orange);
    }
    // Leaving the audit tab must not take the reveal button away, since it depends on there being
    // an audit and not on the tab.
    viewModel.setBottomTab(WorkbenchViewModel::BottomTab::liveDiff);
    auto* reveal = child<QPushButton>(*pane, "revealOutputButton");
    EXPECT_TRUE(reveal->isVisible());
    EXPECT_EQ(reveal->text(), Style::revealInFileViewerTitle());
    QTest::mouseClick(reveal, Qt::LeftButton);
    ASSERT_EQ(workbench.platform().revealedFiles.size(), 1u);
    EXPECT_EQ(workbench.platform().revealedFiles.front(), audit.outputPath);
}

// The pane is not shown here, so the test looks at texts, counts and the placeholder flag, not at
// visibility.
TEST(BottomPaneSamplesTest, CaptionCountsAtMostTwentyRowsAndZeroForATableWithoutRows) {
    testing::LoadedWorkbench workbench;
    ASSERT_TRUE(workbench.loaded());
    auto& viewModel = workbench.viewModel();
    BottomPane pane(viewModel);
    const std::filesystem::path folder = workbench.folder();
    struct Case {
        const char* file;
        int rows;
        const char* caption;
        bool placeholder;
    };
    // 25 rows exceed the cap and show 20, 3 fall below it and show 3, and 0 brings up the
    // placeholder while the caption still reports a count.
    for (const Case& c : {Case{"long.csv", 25, "Showing 20 sampled rows · Live instant preview", false},
                          Case{"three.csv", 3, "Showing 3 sampled rows · Live instant preview", false},
                          Case{"empty.csv", 0, "Showing 0 sampled rows · Live instant preview", true}}) {
        SCOPED_TRACE(c.file);
        {
            // The enclosing block ends the stream's life, which flushes and closes the file before
            // openFile gets it. The header line is written for empty.csv as well, so that file has
            // column names but no rows.
            std::ofstream out(folder / c.file);
            out << "id,email\n";
            for (int r = 0; r < c.rows; ++r) {
                out << r << ",user" << r << "@example.com\n";
            }
        }
        viewModel.openFile(folder / c.file);
        ASSERT_TRUE(testing::waitUntil([&] {
            // The inspection may finish after openFile returns, so the test waits. The file name
            // check matters because the previous file's inspection could still be present and
            // would satisfy the first two conditions.
            return !viewModel.isInspecting() && viewModel.inspection() && viewModel.inspection()->filePath.filename() == c.file;
        }));
        EXPECT_EQ(child<TextLine>(pane, "sampleCaption")->text(), QString::fromUtf8(c.caption));
        EXPECT_EQ(pane.liveDiffPreview()->isShowingPlaceholder(), c.placeholder);
        EXPECT_EQ(pane.liveDiffPreview()->shownRowCount(), std::min(c.rows, 20));
    }
}

}  // namespace
}  // namespace veilbrook
