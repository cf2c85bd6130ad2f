/*
 * Checks three windows from the outside: the sheet shown during a scrub, the settings window with
 * its masked salt, and the privacy sheet. Widgets are looked up by object name, driven with
 * simulated clicks and keys, and read back as text, geometry or visibility. Most of the state
 * lives in a WorkbenchViewModel over a scripted platform, so the tests change the model and expect
 * the widget to follow, or press a button and read the model. One test runs a real export on the
 * demo dump and records what the sheet drew for each report. QApplication has to exist before a
 * widget is built, hence the call that opens the set-ups.
 */
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include "ScriptedPlatformServices.h"
#include "PaneTestSupport.h"
#include "Views/PrivacyPolicySheet.h"
#include "Views/ScrubProgressSheet.h"
#include "Views/SettingsView.h"
#include "Views/TextBlock.h"
#include "Views/TextLine.h"

namespace veilbrook {
namespace {

using testing::ScriptedPlatformServices;

// Counts what a reader sees as characters, not UTF-16 units: "e" followed by a combining acute is
// two units but adds one. The finder starts at position 0, so each boundary it reaches closes one
// character, and empty text gives 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

// MARK: Progress sheet

struct FiguresCase {
    const char* name;
    // The cases fill this with designated initialisers, so a field left out keeps its default. The
    // third case relies on that for both byte counts.
    ScrubProgress progress;
    const char* bytes;
    const char* rows;
    const char* throughput;
};

TEST(ScrubProgressSheetTest, FiguresFollowTheReport) {
    testing::ensureApplication();
    // The default locale is shared by the whole process, and the expected "1,200,000" needs a
    // comma as group separator, so the test sets it rather than trusting the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Byte sizes step by 1000, so 4800 reads as 4.8 kB. Throughput is rounded to one decimal:
    // 12.345 becomes 12.3, and 0.96 becomes 1.0 rather than 0.9.
    const FiguresCase cases[] = {
        {"first report", {.bytesProcessed = 0, .totalBytes = 4800, .rowsProcessed = 0, .throughputMBPerSec = 0},
         "0 bytes / 4.8 kB", "0 rows", "0.0 MB/s"},
        {"grouped rows, rounded throughput",
         {.bytesProcessed = 1'500'000, .totalBytes = 3'000'000, .rowsProcessed = 1'200'000, .throughputMBPerSec = 12.345},
         "1.5 MB / 3.0 MB", "1,200,000 rows", "12.3 MB/s"},
        {"nothing to read yet", {.rowsProcessed = 999, .throughputMBPerSec = 0.96}, "0 bytes / 0 bytes", "999 rows",
         "1.0 MB/s"},
    };
    for (const FiguresCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ScrubProgressFigures figures = scrubProgressFigures(c.progress);
        EXPECT_EQ(figures.bytes, QString::fromUtf8(c.bytes));
        EXPECT_EQ(figures.rows, QString::fromUtf8(c.rows));
        EXPECT_EQ(figures.throughput, QString::fromUtf8(c.throughput));
    }
}

class ScrubProgressSheetStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        viewModel = std::make_unique<WorkbenchViewModel>(platform);
    }
    void TearDown() override {
        // A fatal assertion can end a test with the flag still set, and the sheet refuses to close
        // in that state. The sheet goes before the view model because it was built on a reference
        // to it.
        viewModel->setIsScrubbing(false);
        sheet.reset();
        viewModel.reset();
    }

    template <typename Widget>
    Widget& child(const char* name) {
        // The lookup matches both the object name and the widget class, so renaming a widget or
        // changing its type in the sheet shows up here.
        auto* widget = sheet->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return *widget;
    }

    // Members are destroyed in reverse order, so the platform declared first outlives the view
    // model that was given a reference to it.
    ScriptedPlatformServices platform;
    std::unique_ptr<WorkbenchViewModel> viewModel;
    std::unique_ptr<ScrubProgressSheet> sheet;
};

TEST_F(ScrubProgressSheetStateTest, WithoutAReportOnlyTheHeadingAndCancelShow) {
    sheet = std::make_unique<ScrubProgressSheet>(*viewModel);
    sheet->show();
    // A child of a window that is not shown reports itself invisible whatever its own state. With
    // the sheet on screen, the false results below mean that these widgets were hidden
    // individually.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    EXPECT_EQ(child<TextLine>("progressHeading").text(), QStringLiteral("Streaming PII Scrub in Progress…"));
    EXPECT_FALSE(child<TextLine>("progressTable").isVisible());
    EXPECT_FALSE(child<QProgressBar>("progressBar").isVisible());
    EXPECT_FALSE(child<TextLine>("progressRows").isVisible());
    EXPECT_EQ(sheet->width(), 440);

    auto& cancel = child<QPushButton>("cancelScrubButton");
    EXPECT_EQ(cancel.text(), QStringLiteral("Cancel"));
    EXPECT_EQ(cancel.toolTip(), QStringLiteral("Cancel streaming scrub and clean up partial output file"));
    // No keyboard shortcut: neither Return nor a mnemonic presses it.
    EXPECT_FALSE(cancel.isDefault());
    // Push buttons in a dialog are auto-default unless this is switched off, and the dialog may
    // then let Return press the one with focus. Checking isDefault alone would miss that.
    EXPECT_FALSE(cancel.autoDefault());
    // An ampersand in the button text would create a mnemonic, which Qt reports as the button's
    // shortcut.
    EXPECT_TRUE(cancel.shortcut().isEmpty());
    // Cancel with nothing running, twice: nothing happens, the sheet stays.
    QTest::mouseClick(&cancel, Qt::LeftButton);
    QTest::mouseClick(&cancel, Qt::LeftButton);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(ScrubProgressSheetStateTest, TheUserCannotCloseItWhileAScrubRuns) {
    // No engine runs here. The flag alone has to hold the sheet open, and it is set before the
    // sheet is built.
    viewModel->setIsScrubbing(true);
    sheet = std::make_unique<ScrubProgressSheet>(*viewModel);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    EXPECT_TRUE(sheet->isModal() || sheet->windowModality() == Qt::WindowModal);

    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    // close() returns whether the widget was really closed, so false shows that the close event
    // was refused. Escape, close() and a direct reject() are tried separately because they enter
    // the dialog by different routes.
    EXPECT_FALSE(sheet->close());
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(viewModel->isScrubbing());
    EXPECT_FALSE(sheet->windowFlags().testFlag(Qt::WindowCloseButtonHint));

    // Once the run has ended it may go.
    viewModel->setIsScrubbing(false);
    // The same key that was ignored above now hides the sheet, which ties the refusal to the flag
    // and not to the key.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

// The sheet of a real run: every report it draws, from the first to the engine's last.
TEST(ScrubProgressSheetRunTest, DrawsEveryReportFromInitializingToComplete) {
    testing::LoadedWorkbench workbench;
    ASSERT_TRUE(workbench.loaded());
    WorkbenchViewModel& viewModel = workbench.viewModel();
    ScrubProgressSheet sheet(viewModel);
    sheet.show();

    // A copy of the report with what the widgets showed for it. Copies are needed because the next
    // report overwrites the same widgets.
    struct Drawn {
        ScrubProgress report;
        QString table;
        int bar;
        QString rows;
    };
    std::vector<Drawn> drawn;
    // Connected after the sheet's own slot, so the sheet has redrawn when this runs.
    QObject::connect(&viewModel, &WorkbenchViewModel::scrubProgressChanged, &sheet, [&] {
        // The signal can also announce that there is no report, and then there is nothing to
        // compare.
        if (!viewModel.scrubProgress()) return;
        drawn.push_back({*viewModel.scrubProgress(), sheet.findChild<TextLine*>("progressTable")->text(),
                         sheet.findChild<QProgressBar*>("progressBar")->value(),
                         sheet.findChild<TextLine*>("progressRows")->text()});
    });
    // The recorder has to be connected before this call, which starts the run and returns once a
    // new audit has arrived or the wait has timed out.
    ASSERT_TRUE(workbench.scrub());

    // At least two entries make front() and back() different reports, so the checks on the start
    // and the end do not look at the same one.
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(drawn.front().table, QStringLiteral("Table: Initializing stream…"));
    EXPECT_EQ(drawn.front().bar, 0);
    EXPECT_EQ(drawn.back().table, QStringLiteral("Table: Complete"));
    EXPECT_EQ(drawn.back().bar, ScrubProgressSheet::progressBarSteps);
    for (const Drawn& d : drawn) {
        EXPECT_EQ(d.table, QStringLiteral("Table: ") + QString::fromStdString(d.report.currentTable));
        // The bar shows the nearest whole step and does not cut off: on a scale of 100 steps, two
        // thirds would stand at 67, not 66.
        EXPECT_EQ(d.bar, static_cast<int>(std::lround(d.report.fractionCompleted() * ScrubProgressSheet::progressBarSteps)));
        EXPECT_EQ(d.rows, scrubProgressFigures(d.report).rows);
    }
}

// MARK: Settings window

TEST(MaskedSaltTest, ShowsTwelveBulletsAndEightCharacters) {
    testing::ensureApplication();
    const QString bullets = QStringLiteral("\u2022\u2022\u2022\u2022");
    const std::string hex64 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        std::string salt;
        QString masked;
    };
    // The mask is the first 12 characters, four bullets and the last 8. At 20 characters the two
    // ends just meet; below that they overlap, so "abcde" appears whole on both sides. The last
    // salt has 21 perceived characters: the front takes the accented e and 11 of the 12 x, the
    // back takes "abcdef", the accented e and "z".
    const Case cases[] = {
        {"64 hex characters", hex64, QStringLiteral("0123456789ab") + bullets + QStringLiteral("89abcdef")},
        {"20 characters, no overlap", "abcdefghijklmnopqrst", QStringLiteral("abcdefghijkl") + bullets + QStringLiteral("mnopqrst")},
        {"5 characters shown twice", "abcde", QStringLiteral("abcde") + bullets + QStringLiteral("abcde")},
        {"empty", "", bullets},
        // Characters are what the user perceives: "é" written as e + combining acute is one.
        {"combining marks", "e\xCC\x81" + std::string(12, 'x') + "abcdef" + "e\xCC\x81" + "z",
         QStringLiteral("e\u0301xxxxxxxxxxx") + bullets + QStringLiteral("abcdefe\u0301z")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(maskedSalt(c.salt), c.masked);
    }
    // 12 + 4 + 8 = 24, whatever the length of a salt that has at least 12 characters.
    EXPECT_EQ(graphemeCount(maskedSalt(hex64)), 24);
}

class SettingsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::ensureApplication();
        viewModel = std::make_unique<WorkbenchViewModel>(platform);
        view = std::make_unique<SettingsView>(*viewModel);
        view->show();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests start with a
        // window on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    QString shownSalt() const { return view->findChild<TextLine*>(QStringLiteral("maskedSalt"))->text(); }
    QPushButton& button(const char* name) const { return *view->findChild<QPushButton*>(QString::fromLatin1(name)); }

    ScriptedPlatformServices platform;
    std::unique_ptr<WorkbenchViewModel> viewModel;
    std::unique_ptr<SettingsView> view;
};

TEST_F(SettingsViewTest, OneSecurityTabWithTheMaskedSalt) {
    EXPECT_EQ(view->size(), QSize(440, 240));
    auto* tabs = view->findChild<QTabWidget*>(QStringLiteral("settingsTabs"));
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Security"));
    EXPECT_FALSE(tabs->tabIcon(0).isNull());
    EXPECT_EQ(view->findChild<TextLine*>(QStringLiteral("saltSectionHeader"))->text(), QStringLiteral("Deterministic Salt"));
    EXPECT_EQ(shownSalt(), maskedSalt(viewModel->salt()));
    // The salt itself never appears in clear.
    EXPECT_FALSE(shownSalt().contains(QString::fromStdString(viewModel->salt())));
    EXPECT_EQ(button("regenerateSaltButton").text(), QStringLiteral("Regenerate 256-bit Salt"));
    EXPECT_EQ(button("copySaltButton").text(), QStringLiteral("Copy Salt"));
}

TEST_F(SettingsViewTest, FollowsEveryChangeOfTheSalt) {
    // Taken as a copy, since the click replaces the salt held by the view model.
    const std::string before = viewModel->salt();
    QTest::mouseClick(&button("regenerateSaltButton"), Qt::LeftButton);
    EXPECT_NE(viewModel->salt(), before);
    EXPECT_EQ(shownSalt(), maskedSalt(viewModel->salt()));
    EXPECT_EQ(viewModel->toastMessage(), std::optional<std::string>("Generated new 256-bit FK-safe salt"));

    // A change made elsewhere (the sidebar field, a recipe) shows at once too.
    viewModel->setSalt("team-salt");
    // "team-salt" has 9 characters, so the front shows all of them and the back shows the last 8,
    // which drops the "t".
    EXPECT_EQ(shownSalt(), QStringLiteral("team-salt\u2022\u2022\u2022\u2022eam-salt"));
}

TEST_F(SettingsViewTest, CopySaltCopiesTheWholeSalt) {
    // At 36 characters the mask would read differently from the salt, so a button that copied the
    // displayed text would fail here.
    viewModel->setSalt("abcdefghijklmnopqrstuvwxyz0123456789");
    QTest::mouseClick(&button("copySaltButton"), Qt::LeftButton);
    ASSERT_EQ(platform.pasteboardWrites.size(), 1u);
    EXPECT_EQ(platform.pasteboardWrites.back(), "abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(viewModel->toastMessage(), std::optional<std::string>("Copied salt to clipboard"));
}

// MARK: Privacy sheet

TEST(PrivacyPolicySheetTest, StatesTheOfflineGuarantee) {
    testing::ensureApplication();
    PrivacyPolicySheet sheet;
    EXPECT_EQ(sheet.size(), QSize(440, 300));
    EXPECT_EQ(sheet.findChild<TextLine*>(QStringLiteral("privacyHeading"))->text(),
              QStringLiteral("100% Offline Privacy Guarantee"));
    EXPECT_EQ(sheet.findChild<TextBlock*>(QStringLiteral("privacyLocalParagraph"))->text(),
              QStringLiteral("All database inspection, PII detection, HMAC-SHA256 deterministic faking, and streaming "
                             "exports run 100% locally on your computer."));
    EXPECT_EQ(sheet.findChild<TextBlock*>(QStringLiteral("privacyUploadParagraph"))->text(),
              QStringLiteral("Veilbrook never uploads your SQL dumps, SQLite databases, CSV files, schemas, or salts to "
                             "any server."));
}

TEST(PrivacyPolicySheetTest, ClosesWithCloseAndWithEscape) {
    testing::ensureApplication();
    for (const bool withEscape : {false, true}) {
        SCOPED_TRACE(withEscape ? "Escape" : "Close");
        PrivacyPolicySheet sheet;
        // Attached before the sheet opens, so no signal is missed. QDialog emits finished for
        // accepting and rejecting alike, which lets one count serve both ways out.
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
        if (withEscape) {
            QTest::keyClick(&sheet, Qt::Key_Escape);
        } else {
            auto* close = sheet.findChild<QPushButton*>(QStringLiteral("privacyCloseButton"));
            EXPECT_EQ(close->text(), QStringLiteral("Close"));
            QTest::mouseClick(close, Qt::LeftButton);
        }
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(finished.count(), 1);
    }
}

}  // namespace
}  // namespace veilbrook
