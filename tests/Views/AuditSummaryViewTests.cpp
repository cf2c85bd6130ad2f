/*
 * Checks how the outcome of a scrub run is worded and shown. Heading and metric cards are first
 * tested as plain text, built from a hand-made summary under two locales; the view is then tested
 * without an audit and after scrubs of a loaded workbench. The view tests compare widgets with
 * what auditHeading and auditMetricCards return, so the text test pins the wording and they cover
 * the wiring. The default locale is shared by the whole process, so the tests that depend on it
 * set it themselves.
 */
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

#include "PaneTestSupport.h"
#include "Views/AuditSummaryView.h"
#include "Views/ClippedTexts.h"
#include "Views/RoundedPanel.h"
#include "Views/SelectableText.h"
#include "Views/SymbolView.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/UnavailableContentView.h"

namespace veilbrook {
namespace {

using Style::ColorRole;
using testing::child;

// Leaks and rows vary; the other figures are fixed and make rounding visible: 12.345 must print as
// 12.3, 85.26 as 85.3, and 2,350,000 bytes as 2.4 MB.
ScrubAuditSummary audit(std::int64_t leaks, std::int64_t rows) {
    ScrubAuditSummary summary;
    summary.outputPath = "/tmp/out/shop_scrubbed.sql";
    summary.inputBytes = 2'400'000;
    summary.outputBytes = 2'350'000;
    summary.rowsProcessed = rows;
    summary.cellsScrubbed = 4321;
    summary.durationSeconds = 0.5;
    summary.throughputMBPerSec = 12.345;
    summary.peakMemoryMB = 85.26;
    summary.residualLeaksFound = leaks;
    return summary;
}

QStringList values(const std::array<MetricCardContent, 5>& cards) {
    QStringList result;
    for (const auto& card : cards) {
        result << card.value;
    }
    return result;
}

TEST(AuditTextsTest, CardsAndHeadingForNoneSomeAndManyLeaks) {
    testing::ensureApplication();
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        const bool english = locale.language() == QLocale::English;
        SCOPED_TRACE(locale.name().toStdString());
        struct Case {
            std::int64_t leaks;
            std::int64_t rows;
            QString heading;
            QString rowsCells;
            QString leakScan;
            ColorRole accent;
        };
        // Row and cell counts follow the default locale, so 12345 rows read 12,345 in US English
        // and 12.345 in German. Leak counts stay ungrouped in both. Zero leaks has its own wording
        // and green; 3 and 12345 share the other wording and orange.
        const Case cases[] = {
            {0, 3, "Scrub Complete · 0 Residual PII Leaks Detected", english ? "3 rows · 4,321 cells" : "3 rows · 4.321 cells",
             "0 leaks", ColorRole::green},
            {3, 3, "Scrub Complete · 3 Residual Token(s) Found", english ? "3 rows · 4,321 cells" : "3 rows · 4.321 cells",
             "3 found", ColorRole::orange},
            {12345, 12345, "Scrub Complete · 12345 Residual Token(s) Found",
             english ? "12,345 rows · 4,321 cells" : "12.345 rows · 4.321 cells", "12345 found", ColorRole::orange},
        };
        for (const Case& c : cases) {
            const auto cards = auditMetricCards(audit(c.leaks, c.rows));
            EXPECT_EQ(auditHeading(audit(c.leaks, c.rows)), c.heading);
            EXPECT_EQ(cards[0].title, QStringLiteral("Input / Output"));
            EXPECT_EQ(cards[1].title, QStringLiteral("Rows / Cells"));
            EXPECT_EQ(cards[2].title, QStringLiteral("Throughput"));
            EXPECT_EQ(cards[3].title, QStringLiteral("Peak RAM"));
            EXPECT_EQ(cards[4].title, QStringLiteral("Leak Scan"));
            // mid(1) drops the Input / Output card, whose value is checked once after the loop
            // under US English. Speed, seconds and memory are expected with a decimal point in
            // German too.
            EXPECT_EQ(values(cards).mid(1),
                      (QStringList{c.rowsCells, "12.3 MB/s (0.50s)", "85.3 MB", c.leakScan}));
            EXPECT_EQ(cards[4].accent.role, c.accent);
            EXPECT_EQ(cards[0].accent.role, ColorRole::primary);
        }
    }
    // The setting outlives the test, so the German locale of the last pass must not carry over
    // into later ones.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(auditMetricCards(audit(0, 1))[0].value, QStringLiteral("2.4 MB → 2.4 MB"));
}

TEST(AuditSummaryViewTest, WithoutAnAuditShowsThePlaceholder) {
    testing::ensureApplication();
    testing::ScriptedPlatformServices platform;
    WorkbenchViewModel viewModel(platform);
    AuditSummaryView view(viewModel);
    EXPECT_TRUE(view.isShowingPlaceholder());
    auto* placeholder = view.findChild<UnavailableContentView*>(QStringLiteral("noScrubRunPlaceholder"));
    EXPECT_EQ(placeholder->title(), QStringLiteral("No Scrub Run Yet"));
    EXPECT_EQ(placeholder->symbol(), "shield.checkered");
    EXPECT_TRUE(placeholder->description().startsWith(QStringLiteral("Click Scrub & Export (")));
    EXPECT_TRUE(placeholder->description().endsWith(
        QStringLiteral(") to stream-sanitize your dump and generate a compliance audit report.")));
}

// Shows the view before the tests scrub, so they also prove that a later run updates a view
// already on screen. A fatal failure in SetUp makes GoogleTest skip the test body, so view needs
// no null check there.
class AuditAfterScrubTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        ASSERT_TRUE(workbench.loaded());
        view = std::make_unique<AuditSummaryView>(workbench.viewModel());
        view->resize(1100, 360);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Expected texts come from the same functions the text test pins. A failing ASSERT returns
    // from this helper and not from the calling test, which then carries on.
    void expectReportOf(const ScrubAuditSummary& shown) {
        EXPECT_FALSE(view->isShowingPlaceholder());
        EXPECT_EQ(child<TextLine>(*view, "auditHeading")->text(), auditHeading(shown));
        EXPECT_EQ(child<SelectableText>(*view, "outputPath")->toPlainText(),
                  QStringLiteral("Output written to ") + QString::fromStdString(shown.outputPath.string()));
        const auto cards = auditMetricCards(shown);
        const auto valueLines = view->findChildren<TextLine*>(QStringLiteral("metricValue"));
        // Guards the indexing below, which relies on the value lines being found in card order.
        ASSERT_EQ(valueLines.size(), 5);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(valueLines[i]->text(), cards[static_cast<std::size_t>(i)].value);
            EXPECT_EQ(valueLines[i]->tint(), cards[static_cast<std::size_t>(i)].accent);
        }
        const bool leaked = shown.residualLeaksFound != 0;
        auto* symbol = child<SymbolView>(*view, "statusSymbol");
        EXPECT_EQ(symbol->symbol(), leaked ? "exclamationmark.triangle.fill" : "checkmark.shield.fill");
        EXPECT_EQ(symbol->tint().role, leaked ? ColorRole::orange : ColorRole::green);
        auto* flagged = child<RoundedPanel>(*view, "flaggedBox");
        // The box follows the samples, not the leak count that drives the symbol. isVisible()
        // needs the whole parent chain shown, hence the show() in SetUp.
        EXPECT_EQ(flagged->isVisible(), !shown.residualLeakSamples.empty());
        // Card values shrink rather than lose their end.
        EXPECT_EQ(clippedTexts(*view), QStringList());
    }

    // Declared before the view, which is built on its view model: members are destroyed in reverse
    // order, so the view goes first.
    testing::LoadedWorkbench workbench;
    std::unique_ptr<AuditSummaryView> view;
};

TEST_F(AuditAfterScrubTest, ReportsARunWithTheDefaultRules) {
    ASSERT_TRUE(workbench.scrub());
    const ScrubAuditSummary shown = *workbench.viewModel().lastAudit();
    expectReportOf(shown);
    QTest::mouseClick(child<QPushButton>(*view, "auditRevealButton"), Qt::LeftButton);
    ASSERT_EQ(workbench.platform().revealedFiles.size(), 1u);
    EXPECT_EQ(workbench.platform().revealedFiles.front(), shown.outputPath);
    testing::saveScreenshot(*view, QStringLiteral("audit-summary-default-rules"));
}

TEST_F(AuditAfterScrubTest, FlagsResidualTokensLeftInDisabledColumns) {
    auto& viewModel = workbench.viewModel();
    for (std::int64_t t = 0; t < static_cast<std::int64_t>(viewModel.tables().size()); ++t) {
        viewModel.keepAll(t);
    }
    // The users' e-mails are faked but stay in clear in the orders and events tables.
    const auto email = workbench.columnIndex(0, "email");
    viewModel.setRuleStrategy(0, email, ScrubStrategy::deterministicEmail);
    viewModel.setRuleEnabled(0, email, true);
    ASSERT_TRUE(workbench.scrub());
    const ScrubAuditSummary shown = *viewModel.lastAudit();
    // Without these two checks, a run that found nothing would pass expectReportOf on its green
    // path and prove nothing about flagged tokens.
    ASSERT_GT(shown.residualLeaksFound, 0);
    ASSERT_FALSE(shown.residualLeakSamples.empty());
    expectReportOf(shown);
    QStringList samples;
    for (const auto& sample : shown.residualLeakSamples) {
        samples << QString::fromStdString(sample);
    }
    EXPECT_EQ(child<TextBlock>(*view, "flaggedTokens")->text(), samples.join(QStringLiteral(", ")));
    testing::saveScreenshot(*view, QStringLiteral("audit-summary-leaks"));
}

}  // namespace
}  // namespace veilbrook
