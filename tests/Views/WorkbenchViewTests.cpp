/*
 * Drives the whole main window through simulated clicks, key presses, file drags and view-model
 * calls, and checks the content, toolbar, overlay and sheets that result. Each test gets a fresh
 * application from the fixture, on a scripted platform and with its own scratch folder. Opening
 * and scrubbing raise their flag during the call and finish later on the event loop. The tests
 * therefore check the in-between state directly after the call, and only then wait for the end. A
 * wait placed before those checks would let the in-between state pass unseen.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include "Views/BottomPane.h"
#include "Views/ColumnRulesPane.h"
#include "Views/EmptyDropzoneView.h"
#include "Views/RoundedPanel.h"
#include "Views/ScrubProgressSheet.h"
#include "Views/SidebarView.h"
#include "Views/Style.h"
#include "Views/TextBlock.h"
#include "Views/TextConversion.h"
#include "Views/TextLine.h"
#include "Views/ToastAndErrorOverlay.h"
#include "WindowTestSupport.h"

namespace veilbrook {
namespace {

using Content = WorkbenchView::Content;
using DemoDumpGenerator::DemoKind;
using Element = ToastAndErrorOverlay::Element;
using testing::shownText;

// Two small rows are enough for a second dump. Its format differs from that of both demos, so a
// check for DumpFormat::csv tells this dump from a demo loaded earlier.
const std::string usersCSV = "id,email,note\n1,ann@example.com,hello\n2,bob@example.com,world\n";

// Adds lookups by object name, expected shortcut texts and scratch files to the shared window
// set-up. The helpers are const where they only read the window, although the references they
// return can be used to change it.
class WorkbenchViewTest : public testing::WindowTest {
protected:
    // Searches all descendants of the root, not just its direct children. The result is a
    // reference, so the name must exist below the root and belong to a widget of the requested
    // type; the expectation prints the name when it does not.
    template <typename Widget>
    Widget& item(QWidget& root, const char* name) const {
        auto* widget = root.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }
    template <typename Widget>
    Widget& toolbarItem(const char* name) const {
        return item<Widget>(*window().workbenchToolbar(), name);
    }

    // The text passed in must end with the opening parenthesis, because only the closing one is
    // added here: "Open Dump File… (" becomes that text, the shortcut and ")". It is read as UTF-8
    // for the sake of the ellipsis.
    static QString withShortcut(const char* text, QKeyCombination keys) {
        return QString::fromUtf8(text) + Style::shortcutText(QKeySequence(keys)) + QStringLiteral(")");
    }

    ToastAndErrorOverlay& overlay() const { return *window().overlay(); }

    // The overlay has finished fading to what the view model asks for.
    bool overlaySettled() const {
        // Only visibility is compared. While an element is wanted, this already holds during the
        // fade-in, so a test that measures positions must also wait until isFading() is false.
        return overlay().element() == Element::none ? !overlay().isVisible() : overlay().isVisible();
    }

    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = scratch() / name;
        // The qualifier is needed: inside the class the plain name finds this member before the
        // helper of the namespace.
        testing::writeFile(path, bytes);
        return path;
    }

    // The folder exists and only the file is absent, because no test writes a file of this name.
    // Keep the name unused, or the tests of a failed open lose their failure.
    std::filesystem::path missingFile() const { return scratch() / "no_such_dump.sql"; }

    // A widget has keyboard focus only while its window is active, so tests that check hasFocus()
    // call this first. A failed assertion here returns from this helper only; the calling test
    // records the failure but runs on.
    void activateWindow() {
        window().activateWindow();
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
    }
};

// MARK: Window and content

TEST_F(WorkbenchViewTest, OpensOnTheDropZoneAtItsDefaultSize) {
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Veilbrook"));
    EXPECT_EQ(window().size(), QSize(1240, 800));
    EXPECT_EQ(window().minimumSize(), QSize(1020, 680));
    EXPECT_EQ(window().content(), Content::emptyDropzone);
    EXPECT_TRUE(window().emptyDropzoneView()->isVisible());

    // Both dimensions lie below the minimum of 1020 by 680, so the request must be raised to at
    // least that size.
    window().resize(800, 500);
    EXPECT_GE(window().width(), 1020);
    EXPECT_GE(window().height(), 680);
}

TEST_F(WorkbenchViewTest, DropZoneOffersTheFormatsTheOpenButtonAndTheDemos) {
    EmptyDropzoneView& zone = *window().emptyDropzoneView();
    EXPECT_EQ(item<TextLine>(zone, "dropzoneTitle").text(), QStringLiteral("Drop a Database Dump to Scrub PII Offline"));
    EXPECT_EQ(item<TextBlock>(zone, "dropzoneSubtitle").text(),
              QStringLiteral("Constant-memory streaming sanitizer for PostgreSQL, MySQL, SQLite, and CSV/TSV.\n"
                             "Deterministic HMAC-SHA256 preserves SQL JOINs & Foreign Keys. Original files are never "
                             "mutated."));
    // Comparing the whole list fixes the order and the number of the chips as well as their texts;
    // findChildren returns them in the order of the object tree.
    QStringList chips;
    for (TextLine* caption : zone.findChildren<TextLine*>(QStringLiteral("formatChipCaption"))) chips << caption->text();
    EXPECT_EQ(chips, (QStringList{QStringLiteral("pg_dump .sql"), QStringLiteral("mysqldump .sql"),
                                  QStringLiteral("SQLite .sqlite"), QStringLiteral("CSV / TSV")}));

    auto& open = item<QPushButton>(zone, "openDumpButton");
    EXPECT_EQ(open.text(), withShortcut("Open Dump File… (", Qt::CTRL | Qt::Key_O));
    EXPECT_EQ(open.toolTip(), withShortcut("Open a local database dump file (", Qt::CTRL | Qt::Key_O));
    EXPECT_GE(open.width(), 185);
    QTest::mouseClick(&open, Qt::LeftButton);
    // The count shows that one click asks for one panel. The test supplies no file as an answer,
    // so the drop zone has to stay.
    ASSERT_EQ(platform.openPanelRequests.size(), 1u);
    EXPECT_EQ(window().content(), Content::emptyDropzone);   // the panel was cancelled

    auto& postgres = item<QPushButton>(zone, "postgresDemoCard");
    auto& sqlite = item<QPushButton>(zone, "sqliteDemoCard");
    EXPECT_EQ(postgres.toolTip(),
              QStringLiteral("Load built-in PostgreSQL pg_dump demo with COPY, INSERT, and nested JSONB PII"));
    EXPECT_EQ(sqlite.toolTip(), QStringLiteral("Load built-in SQLite SaaS database demo with indexes and FK relations"));
    EXPECT_EQ(postgres.width(), 250);
    QTest::mouseClick(&sqlite, Qt::LeftButton);
    // Checked without a wait: the click itself must raise the flag and switch the content, before
    // any result can be delivered.
    EXPECT_TRUE(viewModel().isInspecting());
    EXPECT_EQ(window().content(), Content::inspecting);
    ASSERT_TRUE(waitFor([this] { return viewModel().inspection().has_value() && !viewModel().isInspecting(); }));
    EXPECT_EQ(viewModel().inspection()->format, DumpFormat::sqlite);
    EXPECT_EQ(window().content(), Content::rules);
}

// Goes through three opens in one window, each building on the one before: the first without a
// dump, the second over a loaded demo, the third failing over a loaded CSV.
TEST_F(WorkbenchViewTest, ContentFollowsInspectionAndLoading) {
    // Calls the view model directly. The fixture's own loadDemo() returns only after the
    // inspection has ended, which would skip the state checked next.
    viewModel().loadDemo(DemoKind::postgresEcommerce);
    // Inspecting without a dump: the split, with the sidebar of no dump and the inspecting state.
    EXPECT_EQ(window().content(), Content::inspecting);
    EXPECT_TRUE(window().sidebarView()->isVisible());
    EXPECT_FALSE(window().columnRulesPane()->isVisible());
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    EXPECT_EQ(window().content(), Content::rules);
    EXPECT_TRUE(window().columnRulesPane()->isVisible());
    EXPECT_TRUE(window().bottomPane()->isVisible());

    // Inspecting with a dump loaded: the inspecting state again, then the new dump's panes.
    viewModel().openFile(writeFile("users.csv", usersCSV));
    EXPECT_EQ(window().content(), Content::inspecting);
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    EXPECT_EQ(window().content(), Content::rules);
    EXPECT_EQ(viewModel().inspection()->format, DumpFormat::csv);

    // A failed later open returns to the panes of the dump loaded before, with the banner.
    viewModel().openFile(missingFile());
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    EXPECT_EQ(window().content(), Content::rules);
    // The demo was opened first and the CSV second, so this format shows that the failed open kept
    // the latest good dump.
    EXPECT_EQ(viewModel().inspection()->format, DumpFormat::csv);
    EXPECT_TRUE(viewModel().errorBanner().has_value());
}

TEST_F(WorkbenchViewTest, FailedFirstOpenReturnsToTheDropZoneWithTheBanner) {
    viewModel().openFile(missingFile());
    // A missing file passes through the inspecting state too, since the failure is reported only
    // later. With no earlier dump to return to, the drop zone comes back afterwards.
    EXPECT_EQ(window().content(), Content::inspecting);
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    EXPECT_EQ(window().content(), Content::emptyDropzone);
    ASSERT_TRUE(viewModel().errorBanner().has_value());
    ASSERT_TRUE(waitFor([this] { return overlaySettled(); }));
    EXPECT_EQ(overlay().element(), Element::banner);
    EXPECT_TRUE(overlay().banner()->isVisible());
}

// MARK: Toolbar

TEST_F(WorkbenchViewTest, ToolbarHoldsFiveItemsInOrder) {
    QStringList order;
    for (QAction* action : window().workbenchToolbar()->actions()) {
        QWidget* widget = window().workbenchToolbar()->widgetForAction(action);
        // A widget without an object name would add an empty entry and break the comparison below,
        // so an unnamed extra item is noticed as well.
        if (widget != nullptr) order << widget->objectName();
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("toolbarOpenDump"), QStringLiteral("toolbarLoadDemo"),
                                  QStringLiteral("toolbarRecipe"), QStringLiteral("toolbarScrubExport"),
                                  QStringLiteral("toolbarFeedback")}));

    auto& open = toolbarItem<QToolButton>("toolbarOpenDump");
    EXPECT_EQ(open.text(), QStringLiteral("Open Dump"));
    EXPECT_EQ(open.toolTip(), withShortcut("Open a PostgreSQL, MySQL, SQLite, or CSV/TSV dump (", Qt::CTRL | Qt::Key_O));

    auto& demo = toolbarItem<QToolButton>("toolbarLoadDemo");
    EXPECT_EQ(demo.text(), QStringLiteral("Load Demo"));
    EXPECT_EQ(demo.toolTip(), QStringLiteral("Load a realistic built-in demo dump with FK relations and JSONB PII"));
    ASSERT_NE(demo.menu(), nullptr);
    QStringList demoItems;
    for (QAction* action : demo.menu()->actions()) {
        demoItems << action->text();
        EXPECT_TRUE(action->icon().isNull()) << "demo items are text only";
    }
    EXPECT_EQ(demoItems, (QStringList{QStringLiteral("Postgres E-Commerce pg_dump"), QStringLiteral("SQLite SaaS Database")}));

    auto& recipe = toolbarItem<QToolButton>("toolbarRecipe");
    EXPECT_EQ(recipe.text(), QStringLiteral("Recipe"));
    EXPECT_EQ(recipe.toolTip(),
              withShortcut("Import or export reusable .veilbrook.json team scrub recipes (", Qt::CTRL | Qt::Key_S));
    ASSERT_NE(recipe.menu(), nullptr);
    // Asserted rather than expected, because the two lines below index into the list.
    ASSERT_EQ(recipe.menu()->actions().size(), 2);
    EXPECT_EQ(recipe.menu()->actions()[0]->text(), QStringLiteral("Import Recipe (.veilbrook.json)…"));
    EXPECT_EQ(recipe.menu()->actions()[1]->text(), QStringLiteral("Export Recipe (.veilbrook.json)…"));

    auto& scrub = toolbarItem<QPushButton>("toolbarScrubExport");
    EXPECT_EQ(shownText(scrub.text()), QStringLiteral("Scrub & Export"));
    EXPECT_EQ(scrub.toolTip(),
              withShortcut("Stream-scrub dump to a new file without mutating the original (", Qt::CTRL | Qt::Key_R));

    auto& feedback = toolbarItem<QToolButton>("toolbarFeedback");
    EXPECT_EQ(feedback.toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_FALSE(feedback.icon().isNull());
    EXPECT_EQ(feedback.toolTip(), QStringLiteral("Send Feedback or Report a Bug"));

    // The toolbar binds no keys: the shortcuts belong to the menu commands.
    for (QAbstractButton* button : window().workbenchToolbar()->findChildren<QAbstractButton*>()) {
        // Qt treats one key sequence bound twice in the same window as ambiguous and triggers
        // neither binding, so a shortcut set on a button here could disable the menu command.
        EXPECT_TRUE(button->shortcut().isEmpty()) << button->objectName().toStdString();
    }
}

// Takes one window through its states in sequence, so the order of the steps matters. Recipe needs
// a loaded dump and stays enabled during later work; Scrub & Export also needs that no inspection
// and no scrub is running. The other three items stay enabled throughout.
TEST_F(WorkbenchViewTest, ToolbarEnablingFollowsTheState) {
    struct Expected {
        const char* state;
        bool recipe;
        bool scrub;
    };
    // Looks the buttons up anew on each call and names the state in the trace, since all states
    // fail on the same lines.
    const auto check = [this](const Expected& expected) {
        SCOPED_TRACE(expected.state);
        EXPECT_TRUE(toolbarItem<QToolButton>("toolbarOpenDump").isEnabled());
        EXPECT_TRUE(toolbarItem<QToolButton>("toolbarLoadDemo").isEnabled());
        EXPECT_TRUE(toolbarItem<QToolButton>("toolbarFeedback").isEnabled());
        EXPECT_EQ(toolbarItem<QToolButton>("toolbarRecipe").isEnabled(), expected.recipe);
        EXPECT_EQ(toolbarItem<QPushButton>("toolbarScrubExport").isEnabled(), expected.scrub);
    };

    check({"empty", false, false});
    viewModel().loadDemo(DemoKind::postgresEcommerce);
    check({"inspecting without a dump", false, false});
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    check({"loaded", true, true});
    viewModel().openFile(writeFile("users.csv", usersCSV));
    // The earlier dump is still held while the new one is read. That keeps Recipe enabled, while
    // the running inspection alone disables the scrub.
    check({"inspecting with a dump", true, false});
    ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    check({"loaded again", true, true});

    // The answer has to be queued before the click, because the save panel is answered during the
    // click and the scrub must be running on the next line.
    platform.savePanelAnswers.push_back(scratch() / "users_scrubbed.csv");
    QTest::mouseClick(&toolbarItem<QPushButton>("toolbarScrubExport"), Qt::LeftButton);
    ASSERT_TRUE(viewModel().isScrubbing());
    check({"scrubbing", true, false});
    finishScrub();
    check({"after the scrub", true, true});
}

// MARK: File drop

TEST_F(WorkbenchViewTest, FileDragMarksTheWindowUntilItLeaves) {
    const std::filesystem::path file = writeFile("users.csv", usersCSV);
    QWidget& zone = *window().emptyDropzoneView();
    std::unique_ptr<QMimeData> files(testing::fileDragData({testing::filePath(file)}));
    EXPECT_TRUE(testing::dragEnter(zone, *files));
    EXPECT_TRUE(window().isDropTargeted());
    EXPECT_TRUE(window().emptyDropzoneView()->isDropTargeted());
    // The picture is kept to compare with the one taken after the drag has left. The flags alone
    // would not show that the view was repainted.
    const QImage targeted = zone.grab().toImage();
    testing::dragLeave(zone);
    EXPECT_FALSE(window().isDropTargeted());
    EXPECT_FALSE(window().emptyDropzoneView()->isDropTargeted());
    // The frame and the tile return to their resting look.
    EXPECT_NE(zone.grab().toImage(), targeted);

    // A text selection is no file: no drop-target look, not accepted.
    QMimeData text;
    text.setText(QStringLiteral("just some words"));
    EXPECT_FALSE(testing::dragEnter(zone, text));
    EXPECT_FALSE(window().isDropTargeted());
    EXPECT_FALSE(testing::drop(zone, text));
    // An accepted drop opens its file only on a later turn of the event loop. Without running the
    // queued calls first, the two checks below would pass even if an open were pending.
    ASSERT_TRUE(testing::settleQueuedCalls());
    EXPECT_FALSE(viewModel().isInspecting());
    EXPECT_FALSE(viewModel().inspection().has_value());
}

TEST_F(WorkbenchViewTest, DropOfTwoFilesOpensOnlyTheFirst) {
    const std::filesystem::path first = writeFile("first.csv", usersCSV);
    const std::filesystem::path second = writeFile("second.csv", usersCSV);
    std::unique_ptr<QMimeData> files(testing::fileDragData({testing::filePath(first), testing::filePath(second)}));
    ASSERT_TRUE(testing::dragEnter(*window().emptyDropzoneView(), *files));
    EXPECT_TRUE(testing::drop(*window().emptyDropzoneView(), *files));
    // A drop ends the drag without a leave event, so the drop itself must clear the mark.
    EXPECT_FALSE(window().isDropTargeted());
    // Both parts of the condition are needed. Directly after the drop the open is still queued and
    // isInspecting() is false, so that part alone would end the wait too early.
    ASSERT_TRUE(waitFor([this] { return viewModel().inspection().has_value() && !viewModel().isInspecting(); }));
    EXPECT_EQ(viewModel().inspection()->filePath.filename(), "first.csv");
    // Only one open: its security-scoped access was the only one started.
    EXPECT_EQ(platform.securityScopeCalls, (std::vector<std::string>{"start " + first.string()}));
}

// Accepting a drop and opening a file are separate decisions. A web address is skipped, not fatal:
// placed before a file, it leaves the drop accepted and the file opened. A file URL without a path
// is accepted but opens nothing.
TEST_F(WorkbenchViewTest, DropDecisionsTable) {
    struct Case {
        const char* name;
        std::vector<QUrl> paths;
        bool accepted;
        bool opens;
    };
    const std::filesystem::path file = writeFile("users.csv", usersCSV);
    const Case cases[] = {
        {"no items", {}, false, false},
        {"a web address only", {QUrl(QStringLiteral("https://example.com/dump.sql"))}, false, false},
        {"a web address before a file", {QUrl(QStringLiteral("https://example.com/a.sql")), testing::filePath(file)}, true, true},
        {"a file URL without a path", {QUrl(QStringLiteral("file:"))}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QMimeData> data(testing::fileDragData(c.paths));
        // Calls the handler itself instead of sending events, so its return value is compared
        // directly with the table.
        EXPECT_EQ(window().handleDrop(*data), c.accepted);
        // Opening waits for the next turn of the event loop.
        EXPECT_FALSE(viewModel().isInspecting());
        QCoreApplication::processEvents();
        EXPECT_EQ(viewModel().isInspecting(), c.opens);
        // Lets the case finish before the next one starts; otherwise the check for no running
        // inspection would see the work of the previous row.
        ASSERT_TRUE(waitFor([this] { return !viewModel().isInspecting(); }));
    }
}

TEST_F(WorkbenchViewTest, AFileDroppedOnATextFieldOpensAndLeavesTheFieldAlone) {
    loadDemo();
    auto& saltField = item<QLineEdit>(*window().sidebarView(), "saltField");
    const std::string salt = viewModel().salt();
    const std::filesystem::path file = writeFile("users.csv", usersCSV);
    std::unique_ptr<QMimeData> files(testing::fileDragData({testing::filePath(file)}));
    // Adds the path as plain text beside the URL. A line edit takes dropped text by default, so
    // without this line the salt could not change and the last check would prove nothing.
    files->setText(QString::fromStdString(file.string()));
    EXPECT_TRUE(testing::dragEnter(saltField, *files));
    EXPECT_TRUE(window().isDropTargeted());
    EXPECT_TRUE(testing::drop(saltField, *files));
    // The demo loaded first is a PostgreSQL dump, so the change of format marks the arrival of the
    // new file. Waiting for isInspecting() alone could succeed before the queued open has begun.
    ASSERT_TRUE(waitFor([this] { return viewModel().inspection()->format == DumpFormat::csv && !viewModel().isInspecting(); }));
    EXPECT_EQ(viewModel().salt(), salt);
}

// MARK: Focus

TEST_F(WorkbenchViewTest, EachRaiseOfTheTriggerFocusesTheColumnFilter) {
    loadDemo();
    activateWindow();
    ColumnRulesPane& pane = *window().columnRulesPane();
    auto& saltField = item<QLineEdit>(*window().sidebarView(), "saltField");
    // The second round shows that the trigger works repeatedly. Focus is moved to the salt field
    // each time, or the focus left over from the first round would satisfy the second.
    for (int raise = 1; raise <= 2; ++raise) {
        SCOPED_TRACE(raise);
        // The user works elsewhere first.
        saltField.setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(waitFor([&] { return saltField.hasFocus(); }));
        EXPECT_FALSE(pane.isColumnSearchFocused());
        EXPECT_FALSE(window().isColumnSearchFocused());
        // The trigger is a counter, so each raise is a new value: from n it goes to n + 1 and then
        // n + 2. Setting the same value again would not be a raise.
        viewModel().setFocusSearchTrigger(viewModel().focusSearchTrigger() + 1);
        EXPECT_TRUE(waitFor([&] { return pane.isColumnSearchFocused(); }));
        EXPECT_TRUE(window().isColumnSearchFocused());
    }
}

// MARK: Overlay

TEST_F(WorkbenchViewTest, BannerShowsInsteadOfTheToastUntilDismissed) {
    viewModel().openFile(missingFile());
    ASSERT_TRUE(waitFor([this] { return viewModel().errorBanner().has_value() && overlaySettled(); }));
    EXPECT_EQ(item<TextBlock>(overlay(), "errorBannerText").text(), QString::fromStdString(*viewModel().errorBanner()));

    viewModel().regenerateSalt();   // a toast under the banner
    ASSERT_TRUE(viewModel().toastMessage().has_value());
    // The toast message is already stored, but the banner takes precedence, and the toast appears
    // only once the banner has been dismissed.
    EXPECT_EQ(overlay().element(), Element::banner);
    EXPECT_TRUE(overlay().banner()->isVisible());
    EXPECT_FALSE(overlay().toast()->isVisible());

    auto& dismiss = item<QToolButton>(overlay(), "dismissErrorButton");
    EXPECT_EQ(dismiss.toolTip(), QStringLiteral("Dismiss error"));
    QTest::mouseClick(&dismiss, Qt::LeftButton);
    EXPECT_FALSE(viewModel().errorBanner().has_value());
    // The wanted element changes within the click, while the widgets may follow with a fade; hence
    // the wait before the toast's visibility is checked.
    EXPECT_EQ(overlay().element(), Element::toast);
    ASSERT_TRUE(waitFor([this] { return overlaySettled(); }));
    EXPECT_TRUE(overlay().toast()->isVisible());
    EXPECT_EQ(item<TextLine>(overlay(), "toastText").text(), QStringLiteral("Generated new 256-bit FK-safe salt"));
}

TEST_F(WorkbenchViewTest, OverlaySitsAtTheBottomCentreAndFades) {
    // Positions are mapped into the central widget, so the banner and the toast are measured
    // against the same area wherever they sit inside the overlay.
    QWidget& host = *window().centralWidget();
    viewModel().openFile(missingFile());
    ASSERT_TRUE(waitFor([this] { return viewModel().errorBanner().has_value(); }));
    // The change fades in rather than jumping.
    EXPECT_TRUE(overlay().isVisible());
    ASSERT_TRUE(waitFor([this] { return overlaySettled() && !overlay().isFading(); }));

    const QRect banner(overlay().banner()->mapTo(&host, QPoint(0, 0)), overlay().banner()->size());
    EXPECT_EQ(banner.width(), ToastAndErrorOverlay::maximumBannerWidth);
    // The tolerance covers whole-pixel rounding. For instance, a banner 400 wide in a host 1240
    // wide covers 420 to 819, so QRect gives its centre as 619, while half the host is 620.
    EXPECT_NEAR(banner.center().x(), host.width() / 2, 1);
    // Uses y plus height because QRect::bottom() is one pixel less, which would make the padding
    // appear one too large.
    EXPECT_EQ(host.height() - (banner.y() + banner.height()), ToastAndErrorOverlay::bottomPadding);

    // Dismissed with no toast behind it, the overlay fades out and goes.
    QTest::mouseClick(&item<QToolButton>(overlay(), "dismissErrorButton"), Qt::LeftButton);
    EXPECT_EQ(overlay().element(), Element::none);
    EXPECT_TRUE(overlay().isVisible());
    // The element is none at once, but the widget stays visible until its fade ends. Two seconds
    // replace the default limit of thirty, so a fade that never ends fails quickly.
    ASSERT_TRUE(waitFor([this] { return !overlay().isVisible(); }, 2000));

    viewModel().copySaltToPasteboard();
    ASSERT_TRUE(waitFor([this] { return overlay().isVisible(); }));
    const QRect toast(overlay().toast()->mapTo(&host, QPoint(0, 0)), overlay().toast()->size());
    EXPECT_LT(toast.width(), ToastAndErrorOverlay::maximumBannerWidth);
    EXPECT_NEAR(toast.center().x(), host.width() / 2, 1);
    EXPECT_EQ(host.height() - (toast.y() + toast.height()), ToastAndErrorOverlay::bottomPadding);
}

// MARK: Sheets

TEST_F(WorkbenchViewTest, ProgressSheetShowsForTheWholeRunAndCannotBeClosed) {
    loadDemo();
    platform.savePanelAnswers.push_back(scratch() / "out.sql");
    EXPECT_EQ(window().progressSheet(), nullptr);
    QTest::mouseClick(&item<QPushButton>(*window().workbenchToolbar(), "toolbarScrubExport"), Qt::LeftButton);
    ASSERT_TRUE(viewModel().isScrubbing());
    // Use this pointer only while the run lasts. The sheet closes when the run ends, and the
    // window then returns null.
    ScrubProgressSheet* sheet = window().progressSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), &window());

    // Escape and close() are the usual ways out of a dialog. The sheet must ignore both, and
    // neither may count as a cancellation, so the scrub is still running afterwards.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(viewModel().isScrubbing());

    finishScrub();
    EXPECT_EQ(window().progressSheet(), nullptr);
    ASSERT_TRUE(viewModel().lastAudit().has_value());
}

TEST_F(WorkbenchViewTest, ProgressSheetClosesWhenTheRunFailsOrIsCancelled) {
    loadDemo();
    // A folder that does not exist: the run fails.
    platform.savePanelAnswers.push_back(scratch() / "missing-folder" / "out.sql");
    viewModel().startScrubAndExport();
    // The unusable folder is discovered only during the run, so the sheet appears first and has to
    // be removed again on failure.
    ASSERT_NE(window().progressSheet(), nullptr);
    finishScrub();
    EXPECT_EQ(window().progressSheet(), nullptr);
    EXPECT_TRUE(viewModel().errorBanner().has_value());

    // Cancelled at once: the sheet stays until the run has ended, then goes.
    platform.savePanelAnswers.push_back(scratch() / "out.sql");
    viewModel().startScrubAndExport();
    ScrubProgressSheet* sheet = window().progressSheet();
    ASSERT_NE(sheet, nullptr);
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("cancelScrubButton")), Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
    finishScrub();
    EXPECT_EQ(window().progressSheet(), nullptr);
    // A run this small may finish before the engine polls for the cancellation.
    ASSERT_TRUE(viewModel().toastMessage().has_value());
    EXPECT_TRUE(*viewModel().toastMessage() == "Scrub cancelled" || viewModel().toastMessage()->starts_with("Scrubbed "))
        << *viewModel().toastMessage();
}

// Follows the flag in both directions: closing the form clears it, and changing it opens or closes
// the form. Each opening must build a new form, so that no draft survives.
TEST_F(WorkbenchViewTest, FeedbackSheetIsANewFormEachTimeAndWritesItsFlagBack) {
    QTest::mouseClick(&item<QToolButton>(*window().workbenchToolbar(), "toolbarFeedback"), Qt::LeftButton);
    EXPECT_TRUE(viewModel().showFeedbackSheet());
    FeedbackView* form = window().feedbackSheet();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->windowModality(), Qt::WindowModal);
    auto* message = form->findChild<QPlainTextEdit*>();
    ASSERT_NE(message, nullptr);
    message->setPlainText(QStringLiteral("draft that is thrown away"));

    // Closing the form (Escape) writes false back.
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_FALSE(viewModel().showFeedbackSheet());
    EXPECT_EQ(window().feedbackSheet(), nullptr);

    viewModel().setShowFeedbackSheet(true);
    FeedbackView* second = window().feedbackSheet();
    ASSERT_NE(second, nullptr);
    // A form that was merely hidden and shown again would still contain the text typed above.
    EXPECT_TRUE(second->findChild<QPlainTextEdit*>()->toPlainText().isEmpty());

    // Clearing the flag elsewhere closes the form.
    viewModel().setShowFeedbackSheet(false);
    EXPECT_EQ(window().feedbackSheet(), nullptr);
    // The fixture records payloads instead of sending them, so an empty list shows that neither
    // way of closing the form submitted anything.
    EXPECT_TRUE(feedbackPayloads.empty());
}

}  // namespace
}  // namespace veilbrook
