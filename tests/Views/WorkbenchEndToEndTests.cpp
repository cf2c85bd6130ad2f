// The workbench as the user drives it: the application object on a scripted desktop, a demo
// loaded from the drop zone, a preset and one rule edited in the panes, Scrub & Export from the
// toolbar, the audit, and then a dropped file that can't be read.

#include <QComboBox>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>


#include "Views/AuditSummaryView.h"
#include "Views/BottomPane.h"
#include "Views/ColumnRuleRow.h"
#include "Views/ColumnRulesPane.h"
#include "Views/EmptyDropzoneView.h"
#include "Views/PlainRowButton.h"
#include "Views/RoundedPanel.h"
#include "Views/SidebarView.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/ToastAndErrorOverlay.h"
#include "WindowTestSupport.h"

namespace veilbrook {
namespace {

using BottomTab = WorkbenchViewModel::BottomTab;

using testing::readFile;

class WorkbenchEndToEndTest : public testing::WindowTest {
protected:
    // The sidebar's preset row whose title reads `title`.
    PlainRowButton* presetRow(const QString& title) const {
        for (PlainRowButton* row : window().sidebarView()->findChildren<PlainRowButton*>(QStringLiteral("presetRow"))) {
            for (TextLine* line : row->findChildren<TextLine*>()) {
                if (line->text() == title) return row;
            }
        }
        return nullptr;
    }

    std::int64_t columnIndex(const TableSchema& table, const std::string& name) const {
        for (std::size_t i = 0; i < table.columns.size(); ++i) {
            if (table.columns[i].columnName == name) return static_cast<std::int64_t>(i);
        }
        return -1;
    }
};

TEST_F(WorkbenchEndToEndTest, LoadPresetEditScrubThenAFailedDrop) {
    // 1. The PostgreSQL demo, from its card on the drop zone.
    auto* card = window().emptyDropzoneView()->findChild<QPushButton*>(QStringLiteral("postgresDemoCard"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card, Qt::LeftButton);
    ASSERT_TRUE(waitFor([this] { return viewModel().inspection().has_value() && !viewModel().isInspecting(); }));
    ASSERT_EQ(window().content(), WorkbenchView::Content::rules);
    const DumpInspectionResult loaded = *viewModel().inspection();
    EXPECT_EQ(loaded.format, DumpFormat::postgresSQL);

    // 2. "Strict GDPR / HIPAA" from the sidebar.
    PlainRowButton* strict = presetRow(QStringLiteral("Strict GDPR / HIPAA"));
    ASSERT_NE(strict, nullptr);
    QTest::mouseClick(strict, Qt::LeftButton);
    EXPECT_EQ(viewModel().activePreset(), ScrubPreset::strictGDPR);
    EXPECT_EQ(viewModel().toastMessage(), std::optional<std::string>("Applied preset: Strict GDPR / HIPAA"));

    // 3. One rule edited in the rules pane: the email column of the selected table becomes
    //    "Deterministic Email", chosen from its picker with the keyboard.
    const std::int64_t tableIndex = *viewModel().selectedTableIndex();
    const std::int64_t emailIndex = columnIndex(viewModel().tables()[tableIndex], "email");
    ASSERT_GE(emailIndex, 0);
    ASSERT_NE(viewModel().tables()[tableIndex].columns[emailIndex].strategy, ScrubStrategy::deterministicEmail);
    window().columnRulesPane()->scrollToColumn(emailIndex);
    ColumnRuleRow* row = nullptr;
    ASSERT_TRUE(waitFor([&] { return (row = window().columnRulesPane()->rowForColumn(emailIndex)) != nullptr; }));
    auto* picker = row->findChild<QComboBox*>();
    ASSERT_NE(picker, nullptr);
    picker->setFocus();
    QTest::keyClicks(picker, QStringLiteral("Deterministic Email"));
    const ColumnRule& email = viewModel().tables()[tableIndex].columns[emailIndex];
    EXPECT_EQ(email.strategy, ScrubStrategy::deterministicEmail);
    EXPECT_TRUE(email.isEnabled);
    const std::string originalEmail = email.sampleValues.at(0);

    // 4. Scrub & Export from the toolbar into a temporary folder.
    const std::filesystem::path output = scratch() / "exported_scrubbed.sql";
    platform.savePanelAnswers.push_back(output);
    auto* scrub = window().workbenchToolbar()->findChild<QPushButton*>(QStringLiteral("toolbarScrubExport"));
    QTest::mouseClick(scrub, Qt::LeftButton);
    ASSERT_TRUE(viewModel().isScrubbing());
    ASSERT_NE(window().progressSheet(), nullptr);

    // 5. The audit tab, the output and the toast.
    ASSERT_TRUE(waitFor([this] { return !viewModel().isScrubbing() && viewModel().bottomTab() == BottomTab::audit; },
                        60000));
    EXPECT_EQ(window().progressSheet(), nullptr);
    ASSERT_TRUE(viewModel().lastAudit().has_value());
    const ScrubAuditSummary audit = *viewModel().lastAudit();
    EXPECT_EQ(audit.outputPath, output);
    EXPECT_EQ(audit.residualLeaksFound, 0);
    ASSERT_TRUE(std::filesystem::exists(output));
    const std::string scrubbed = readFile(output);
    EXPECT_FALSE(scrubbed.empty());
    EXPECT_EQ(scrubbed.find(originalEmail), std::string::npos) << originalEmail;
    EXPECT_FALSE(window().bottomPane()->auditSummary()->isShowingPlaceholder());
    EXPECT_TRUE(window().bottomPane()->auditSummary()->isVisible());

    const QString toast = QStringLiteral("Scrubbed ") + QLocale().toString(static_cast<qlonglong>(audit.rowsProcessed)) +
                          QStringLiteral(" rows · 0 residual leaks");
    EXPECT_EQ(viewModel().toastMessage(), std::optional<std::string>(toast.toStdString()));
    ToastAndErrorOverlay& overlay = *window().overlay();
    ASSERT_TRUE(waitFor([&] { return overlay.toast()->isVisible(); }));
    EXPECT_EQ(overlay.findChild<TextLine*>(QStringLiteral("toastText"))->text(), toast);

    // 6. A dropped file that does not exist: the banner, while the loaded dump stays.
    const std::filesystem::path missing = scratch() / "gone" / "prod_dump.sql";
    std::unique_ptr<QMimeData> files(testing::fileDragData({testing::filePath(missing)}));
    ASSERT_TRUE(testing::dragEnter(*window().columnRulesPane(), *files));
    ASSERT_TRUE(testing::drop(*window().columnRulesPane(), *files));
    ASSERT_TRUE(waitFor([this] { return viewModel().errorBanner().has_value() && !viewModel().isInspecting(); }));
    EXPECT_EQ(viewModel().inspection()->filePath, loaded.filePath);
    EXPECT_EQ(viewModel().tables()[tableIndex].columns[emailIndex].strategy, ScrubStrategy::deterministicEmail);
    EXPECT_EQ(window().content(), WorkbenchView::Content::rules);
    ASSERT_TRUE(waitFor([&] { return overlay.banner()->isVisible(); }));
    EXPECT_FALSE(overlay.toast()->isVisible());
    EXPECT_EQ(overlay.findChild<TextBlock*>(QStringLiteral("errorBannerText"))->text(),
              QString::fromStdString(*viewModel().errorBanner()));
    EXPECT_TRUE(viewModel().errorBanner()->find("prod_dump.sql") != std::string::npos ||
                viewModel().errorBanner()->starts_with("Could not read dump file"))
        << *viewModel().errorBanner();
}

}  // namespace
}  // namespace veilbrook
