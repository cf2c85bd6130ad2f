/*
 * Exercises the sidebar against a real view model: first without a dump, then with the three-table
 * demo, and last with a generated schema of 400 tables. Control runs both ways: clicks and typing
 * in the sidebar must reach the view model, and edits made on the view model must show in badges,
 * tints and the salt field. The helpers pick out the rows and headers that are not hidden, since
 * hidden ones may remain in the widget tree. Table and preset rows are addressed by position,
 * which relies on rows being found in the order of the model's tables and presets.
 */
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "FileContents.h"
#include "PaneTestSupport.h"
#include "Views/ChipLabel.h"
#include "Views/ColumnRuleRow.h"
#include "Views/PlainRowButton.h"
#include "Views/SidebarView.h"
#include "Views/SymbolView.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"

namespace veilbrook {
namespace {

using Style::ColorRole;
using testing::child;

// isHidden looks at the row's own flag, so rows count as shown even while the sidebar itself has
// not been put on screen.
std::vector<PlainRowButton*> shownRows(QWidget& root, const char* objectName) {
    std::vector<PlainRowButton*> rows;
    for (PlainRowButton* row : root.findChildren<PlainRowButton*>(QString::fromLatin1(objectName))) {
        if (!row->isHidden()) {
            rows.push_back(row);
        }
    }
    return rows;
}

QStringList shownSectionHeaders(QWidget& root) {
    QStringList headers;
    for (TextLine* header : root.findChildren<TextLine*>(QStringLiteral("sectionHeader"))) {
        // Visibility is asked relative to the root, so a header inside a hidden section is left
        // out, yet the answer also holds for a sidebar that was never shown.
        if (header->isVisibleTo(&root)) {
            headers << header->text();
        }
    }
    return headers;
}

ColorRole presetSymbolRole(QWidget& root, std::size_t index) {
    // The index counts from the top of the shown presets and must stay below their number, as it
    // is not checked.
    return shownRows(root, "presetRow")[index]->findChild<SymbolView*>(QStringLiteral("presetSymbol"))->tint().role;
}

TEST(SidebarViewTest, WithoutADumpTheListStartsWithEmptyTables) {
    testing::ensureApplication();
    testing::ScriptedPlatformServices platform;
    WorkbenchViewModel viewModel(platform);
    SidebarView sidebar(viewModel);
    // The "Dump File" header is absent here, while the loaded fixture expects it in front of the
    // tables.
    EXPECT_EQ(shownSectionHeaders(sidebar),
              (QStringList{"Tables (0)", "FK-Safe Deterministic Salt", "Quick Presets"}));
    EXPECT_TRUE(shownRows(sidebar, "tableRow").empty());
    // devStaging is marked active from the start, although nothing was applied.
    EXPECT_EQ(presetSymbolRole(sidebar, 0), ColorRole::secondary);
    EXPECT_EQ(presetSymbolRole(sidebar, 1), ColorRole::secondary);
    EXPECT_EQ(presetSymbolRole(sidebar, 2), ColorRole::accent);
}

class LoadedSidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The workbench member loads its demo in its constructor, so the outcome is already known
        // here and a failed load stops the test before a sidebar is built.
        ASSERT_TRUE(workbench.loaded());
        sidebar = std::make_unique<SidebarView>(workbench.viewModel());
        // Rows are created for what is in view, so the height has to leave room for the three
        // tables and the presets that the tests click.
        sidebar->resize(300, 900);
        sidebar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sidebar.get()));
    }

    testing::LoadedWorkbench workbench;
    std::unique_ptr<SidebarView> sidebar;
};

TEST_F(LoadedSidebarTest, DumpFileSectionDescribesTheOpenFile) {
    EXPECT_EQ(shownSectionHeaders(*sidebar),
              (QStringList{"Dump File", "Tables (3)", "FK-Safe Deterministic Salt", "Quick Presets"}));
    EXPECT_EQ(child<TextLine>(*sidebar, "fileName")->text(), QStringLiteral("ecommerce_prod_pgdump.sql"));
    // The demo lies in a temporary folder whose path varies, so just the end of the path is
    // compared.
    EXPECT_TRUE(child<TextLine>(*sidebar, "fileName")->toolTip().endsWith(QStringLiteral("/VeilbrookDemos/ecommerce_prod_pgdump.sql")));
    EXPECT_EQ(child<SymbolView>(*sidebar, "formatSymbol")->symbol(), "doc.text.fill");
    EXPECT_EQ(child<ChipLabel>(*sidebar, "formatBadge")->text(), QStringLiteral("PG SQL"));
    EXPECT_EQ(child<TextLine>(*sidebar, "tableCount")->text(), QStringLiteral("· 3 tbl"));
    EXPECT_TRUE(child<TextLine>(*sidebar, "fileSize")->text().endsWith(QStringLiteral("kB")));
}

TEST_F(LoadedSidebarTest, TableRowsShowCountsAndFollowRuleEditsInTheBadge) {
    auto& viewModel = workbench.viewModel();
    const auto users = workbench.tableIndex("users");
    ASSERT_GE(users, 0);
    // The model's table index doubles as the row index.
    PlainRowButton* row = shownRows(*sidebar, "tableRow")[static_cast<std::size_t>(users)];
    EXPECT_EQ(row->findChild<TextLine*>(QStringLiteral("tableDetail"))->text(), QStringLiteral("8 rows · 9 cols"));
    // The same label is read after every edit below, so the row has to update its badge in place
    // instead of being rebuilt.
    auto* badge = row->findChild<ChipLabel*>(QStringLiteral("piiBadge"));

    // Clears whatever the detection proposed, so the count that follows starts from nothing.
    viewModel.keepAll(users);
    EXPECT_TRUE(badge->isHidden());
    // Enabled but kept as-is still counts for nothing.
    viewModel.setRuleEnabled(users, 0, true);
    viewModel.setRuleStrategy(users, 0, ScrubStrategy::keepAsIs);
    EXPECT_TRUE(badge->isHidden());
    // No separate enabling is needed with this setter. The badge counts columns with an active
    // rule, so "plan" adds to it as "email" does, while column 0 stays out as kept: 2 in total.
    viewModel.setRuleStrategyCoupled(users, workbench.columnIndex(users, "email"), ScrubStrategy::deterministicEmail);
    viewModel.setRuleStrategyCoupled(users, workbench.columnIndex(users, "plan"), ScrubStrategy::nullify);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->text(), QStringLiteral("2 PII"));
}

TEST_F(LoadedSidebarTest, ClickingARowSelectsOnlyThatTable) {
    auto& viewModel = workbench.viewModel();
    auto rows = shownRows(*sidebar, "tableRow");
    ASSERT_EQ(rows.size(), 3u);
    // A selected row carries three signs at once: a faint accent fill, an accented symbol and a
    // semi-bold name. The lambda asks for all of them, so a half-updated row does not pass as
    // marked.
    const auto isMarked = [](PlainRowButton* row) {
        return row->backgroundTint() == Style::Tint{ColorRole::accent, 0.14} &&
               row->findChild<SymbolView*>(QStringLiteral("tableSymbol"))->tint().role == ColorRole::accent &&
               row->findChild<TextLine*>(QStringLiteral("tableName"))->font().weight() == QFont::DemiBold;
    };
    EXPECT_TRUE(isMarked(rows[0]));
    // A copy of the tables with their rules, to show that selecting a row changes no rule.
    const auto tablesBefore = viewModel.tables();
    // A row that has not been laid out has an empty area, and a click aimed at its centre would
    // prove nothing.
    ASSERT_FALSE(rows[2]->size().isEmpty());
    QTest::mouseClick(rows[2], Qt::LeftButton);
    EXPECT_EQ(viewModel.selectedTableName(), viewModel.tables()[2].name);
    EXPECT_EQ(viewModel.tables(), tablesBefore);
    EXPECT_FALSE(isMarked(rows[0]));
    EXPECT_TRUE(isMarked(rows[2]));
    EXPECT_EQ(rows[0]->backgroundTint().role, ColorRole::clear);
}

TEST_F(LoadedSidebarTest, SaltFieldWritesWhatIsTypedMaskedOrClear) {
    auto& viewModel = workbench.viewModel();
    auto* field = child<QLineEdit>(*sidebar, "saltField");
    auto* eye = child<QToolButton>(*sidebar, "revealSaltButton");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Reveal salt"));
    EXPECT_EQ(eye->property("symbol").toString(), QStringLiteral("eye"));
    const std::string original = viewModel.salt();
    // Password mode changes how the text is drawn, not the text itself, so the field holds the
    // full salt even while masked.
    EXPECT_EQ(field->text().toStdString(), original);

    field->setFocus();
    // Moves the cursor to the end without selecting, so the typed "x" is appended and does not
    // replace the text.
    field->end(false);
    QTest::keyClicks(field, "x");
    EXPECT_EQ(viewModel.salt(), original + "x");
    EXPECT_TRUE(viewModel.isCustomSalt());

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_TRUE(viewModel.revealSalt());
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide salt"));
    EXPECT_EQ(eye->property("symbol").toString(), QStringLiteral("eye.slash"));
    EXPECT_EQ(field->text().toStdString(), original + "x");

    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    // An emptied field is written through as an empty salt and still counts as the user's own; no
    // default steps in.
    EXPECT_EQ(viewModel.salt(), "");
    EXPECT_TRUE(viewModel.isCustomSalt());
}

TEST_F(LoadedSidebarTest, CopyAndRotateActOnTheSalt) {
    auto& viewModel = workbench.viewModel();
    QTest::mouseClick(child<QPushButton>(*sidebar, "copySaltButton"), Qt::LeftButton);
    ASSERT_EQ(workbench.platform().pasteboardWrites.size(), 1u);
    EXPECT_EQ(workbench.platform().pasteboardWrites.front(), viewModel.salt());

    // Puts the model in the state of a hand-typed salt. The flag is set by its own call so that
    // the check after rotating has something to see cleared.
    viewModel.setSalt("typed");
    viewModel.setIsCustomSalt(true);
    QTest::mouseClick(child<QPushButton>(*sidebar, "rotateSaltButton"), Qt::LeftButton);
    EXPECT_NE(viewModel.salt(), "typed");
    EXPECT_FALSE(viewModel.isCustomSalt());
    EXPECT_EQ(child<QLineEdit>(*sidebar, "saltField")->text().toStdString(), viewModel.salt());
}

TEST_F(LoadedSidebarTest, OnlyTheAppliedPresetsSymbolIsAccented) {
    auto rows = shownRows(*sidebar, "presetRow");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->toolTip(), QStringLiteral("Maximum redaction: nullifies or hashes all personal, financial & location fields"));
    QTest::mouseClick(rows[1], Qt::LeftButton);
    EXPECT_EQ(workbench.viewModel().activePreset(), ScrubPreset::strictGDPR);
    // The accent has to leave the preset at index 2, where it stands at the start, and move to the
    // clicked one.
    EXPECT_EQ(presetSymbolRole(*sidebar, 0), ColorRole::secondary);
    EXPECT_EQ(presetSymbolRole(*sidebar, 1), ColorRole::accent);
    EXPECT_EQ(presetSymbolRole(*sidebar, 2), ColorRole::secondary);
}

// A schema far taller than the sidebar: rows exist only for what is in view, and scrolling
// shows, selects and updates the tables further down.
TEST(LargeSchemaSidebarTest, BuildsRowsOnlyForTheTablesInViewAndFollowsScrolling) {
    testing::ensureApplication();
    const testing::ScratchDirectory folder;
    constexpr int tableCount = 400;
    std::string dump = "--\n-- PostgreSQL database dump\n--\n\n";
    for (int t = 0; t < tableCount; ++t) {
        // Each table gets two columns and one tab-separated row. The line holding a backslash and
        // a full stop ends the COPY data; without it the next statement would be read as rows.
        dump += "COPY public.t" + std::to_string(t) + " (id, email) FROM stdin;\n1\tann@example.com\n\\.\n\n";
    }
    const std::filesystem::path file = folder.file("wide.sql");
    testing::writeFile(file, dump);
    testing::ScriptedPlatformServices platform;
    WorkbenchViewModel viewModel(platform);
    SidebarView sidebar(viewModel);
    sidebar.resize(300, 600);
    // Opened while hidden, as behind the drop zone, then shown.
    viewModel.openFile(file);
    // The file is inspected in the background, so the tables may be read only once the flag has
    // dropped.
    ASSERT_TRUE(testing::waitUntil([&] { return !viewModel.isInspecting(); }));
    ASSERT_EQ(viewModel.tables().size(), static_cast<std::size_t>(tableCount));
    sidebar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sidebar));
    // Delivers the pending layout requests now, so that row positions are final before they are
    // measured.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    // Hidden rows are counted too, so keeping one hidden row per table would also break the limit
    // of 40 for 400 tables.
    EXPECT_LT(sidebar.findChildren<PlainRowButton*>(QStringLiteral("tableRow")).size(), 40);
    // The rows fill the height in view: no gap below the last row built.
    const auto* scroll = sidebar.findChild<QScrollArea*>();
    int lowestRow = 0;
    for (PlainRowButton* row : shownRows(sidebar, "tableRow")) {
        // Takes the bottom edge of the row in viewport coordinates. The largest one must reach the
        // viewport's height, or blank space would show below the rows.
        lowestRow = std::max(lowestRow, row->mapTo(scroll->viewport(), QPoint(0, row->height())).y());
    }
    EXPECT_GE(lowestRow, scroll->viewport()->height());
    const auto shownNames = [&] {
        QStringList names;
        for (PlainRowButton* row : shownRows(sidebar, "tableRow")) names << row->accessibleName();
        return names;
    };
    EXPECT_TRUE(shownNames().contains(QStringLiteral("public.t0")));

    // The scroll range has to cover the tables without rows as well, otherwise its maximum would
    // stop short of the last table, public.t399.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    const QString last = QStringLiteral("public.t%1").arg(tableCount - 1);
    ASSERT_TRUE(shownNames().contains(last));
    EXPECT_FALSE(shownNames().contains(QStringLiteral("public.t0")));

    PlainRowButton* lastRow = nullptr;
    for (PlainRowButton* row : shownRows(sidebar, "tableRow")) {
        // The row is found by name, because after scrolling its position among the built rows no
        // longer equals its table index.
        if (row->accessibleName() == last) lastRow = row;
    }
    ASSERT_NE(lastRow, nullptr);
    // mouseClick sends the event straight to the widget, even when it is scrolled out of view, so
    // the test first makes sure a user could reach that point.
    EXPECT_TRUE(scroll->viewport()->rect().contains(lastRow->mapTo(scroll->viewport(), lastRow->rect().center())));
    QTest::mouseClick(lastRow, Qt::LeftButton);
    EXPECT_EQ(viewModel.selectedTableName(), last.toStdString());
    EXPECT_EQ(lastRow->backgroundTint(), (Style::Tint{ColorRole::accent, 0.14}));

    auto* badge = lastRow->findChild<ChipLabel*>(QStringLiteral("piiBadge"));
    viewModel.keepAll(tableCount - 1);
    EXPECT_TRUE(badge->isHidden());
    // Column 0 is "id". One active rule after keepAll gives exactly "1 PII", on a row that was
    // built by scrolling.
    viewModel.setRuleStrategyCoupled(tableCount - 1, 0, ScrubStrategy::hmacHash);
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->text(), QStringLiteral("1 PII"));
}

}  // namespace
}  // namespace veilbrook
