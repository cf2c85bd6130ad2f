#include <QSplitter>

#include <gtest/gtest.h>

#include "PaneTestSupport.h"
#include "Views/BottomPane.h"
#include "Views/ColumnRulesPane.h"
#include "Views/SidebarView.h"

namespace veilbrook {
namespace {

// Pictures of every pane in a loaded demo, for review; the test itself checks that each pane
// draws at its size without trouble. Set VEILBROOK_SCREENSHOT_DIR to keep the pictures.
TEST(PaneScreenshotTest, PanesOfALoadedDemo) {
    for (auto kind : allCases<DemoDumpGenerator::DemoKind>) {
        testing::LoadedWorkbench workbench(kind);
        ASSERT_TRUE(workbench.loaded());
        auto& viewModel = workbench.viewModel();
        const QString prefix = QString::fromUtf8(DemoDumpGenerator::rawValue(kind).data()) + QLatin1Char('-');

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

        if (viewModel.tables().size() > 2) {
            viewModel.setSelectedTableName(viewModel.tables()[2].name);
        }
        viewModel.applyPreset(ScrubPreset::llmSafe);
        QTest::qWait(20);
        for (QWidget* pane : std::initializer_list<QWidget*>{sidebar, rules, bottom}) {
            EXPECT_FALSE(pane->grab().isNull());
        }
        testing::saveScreenshot(*sidebar, prefix + QStringLiteral("sidebar"));
        testing::saveScreenshot(*rules, prefix + QStringLiteral("column-rules"));
        testing::saveScreenshot(*bottom, prefix + QStringLiteral("live-diff"));

        ASSERT_TRUE(workbench.scrub());
        QTest::qWait(20);
        testing::saveScreenshot(*bottom, prefix + QStringLiteral("bottom-audit"));
        testing::saveScreenshot(window, prefix + QStringLiteral("workbench"));
    }
}

}  // namespace
}  // namespace veilbrook
