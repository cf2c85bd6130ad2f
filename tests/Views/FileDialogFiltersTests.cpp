/*
 * Checks how allowed extensions become the name filters of a file dialog, and that the open panel
 * hands them to Qt. The first test compares fileDialogNameFilters with literal lists. The second
 * runs a real modal dialog and compares its filters with that same function's result, so the exact
 * wording is pinned by the first test alone.
 */
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include "PaneTestSupport.h"
#include "Views/FileDialogFilters.h"
#include "Views/QtPlatformServices.h"

namespace veilbrook {
namespace {

TEST(FileDialogFiltersTest, LabelsEveryKindAndAlwaysOffersAllFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> extensions;
        QStringList expected;
    };
    // A combined entry comes first when more than one group is present: sql with bak starts with
    // "Supported files (*.sql *.bak)", while csv alone gets just its own entry. An empty extension
    // list gives an empty filter list.
    const std::vector<Case> cases = {
        {"dumps of every kind",
         {"sql", "dump", "sqlite", "sqlite3", "db", "csv", "tsv", "txt"},
         {"Database dumps (*.sql *.dump *.sqlite *.sqlite3 *.db *.csv *.tsv *.txt)",
          "PostgreSQL / MySQL dump (*.sql *.dump)", "SQLite database (*.sqlite *.sqlite3 *.db)",
          "CSV / TSV (*.csv *.tsv *.txt)", "All files (*)"}},
        {"one kind", {"json"}, {"Scrub recipe (*.json)", "All files (*)"}},
        {"part of a kind", {"csv"}, {"CSV / TSV (*.csv)", "All files (*)"}},
        {"an unknown extension beside a known one",
         {"sql", "bak"},
         {"Supported files (*.sql *.bak)", "PostgreSQL / MySQL dump (*.sql)", "BAK files (*.bak)", "All files (*)"}},
        {"any file", {}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(fileDialogNameFilters(c.extensions), c.expected) << c.name;
}

// Offscreen there is no desktop dialog, so Qt's own shows the filters and the message line.
TEST(FileDialogFiltersTest, OpenPanelOffersTheFiltersAndShowsItsMessage) {
    testing::ensureApplication();
    QtPlatformServices platform;
    PlatformServices::OpenPanelRequest request;
    request.title = "Open Database Dump";
    request.message = "Original files are never modified.";
    request.allowedExtensions = {"sql", "csv"};
    QStringList shownFilters;
    QString shownTitle;
    bool messageShown = false;
    // runOpenPanel blocks until its dialog closes, so the inspection is queued beforehand and runs
    // inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownFilters = dialog->nameFilters();
        shownTitle = dialog->windowTitle();
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            messageShown = messageShown || label->text() == QStringLiteral("Original files are never modified.");
        }
        // Rejecting lets runOpenPanel return, and is why it yields no value below.
        dialog->reject();
    });
    EXPECT_FALSE(platform.runOpenPanel(request).has_value());
    EXPECT_EQ(shownFilters, fileDialogNameFilters(request.allowedExtensions));
    EXPECT_EQ(shownTitle, QStringLiteral("Open Database Dump"));
    EXPECT_TRUE(messageShown);
}

}  // namespace
}  // namespace veilbrook
