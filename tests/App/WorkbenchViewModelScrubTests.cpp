// Scrub and export: the save panel and its suggested name, the same-path refusal, the run on the
// coordinator with its progress relay, success, cancellation and failure.

#include <QSignalSpy>

#include <sqlite3.h>

#include "Engines/DeterministicScrubber.h"
#include "WorkbenchTestSupport.h"

namespace veilbrook::testing {
namespace {

using BottomTab = WorkbenchViewModel::BottomTab;

// Compared in full, unlike the banner of a failed run, for which the tests ask just for some text.
constexpr const char* outputMatchesInputBanner =
    "Output path must be different from the original input file. Veilbrook never mutates source dumps.";

// Returns void because the ASSERT macros leave the function with a plain return. They end this
// helper and not the calling test, which notices a failed set-up by its own checks after opening
// the file.
void createSqliteDatabase(const std::filesystem::path& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const int result = sqlite3_exec(db, statements, nullptr, nullptr, nullptr);
    // Closed before the result is checked, so the handle is released even when a statement failed,
    // and the database is no longer held open when the view model reads it.
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK);
}

// The fields of the data line whose first field is `id`.
std::vector<std::string> csvRow(const std::string& text, const std::string& id) {
    // Walks the text line by line and returns the fields of the first match, or an empty vector.
    // Fields are split at every comma without regard to quotes, which suits the plain values used
    // here.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack a newline; its end is then the end of the text, and the loop
        // stops after it.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // The comma is part of the match, so looking for "7" finds the line starting "7," but not
        // "70," or "17,".
        if (line.rfind(id + ",", 0) == 0) {
            std::vector<std::string> fields;
            std::size_t from = 0;
            // For "7,x,hello" the commas at 1 and 3 give "7" and "x", and `from` ends at 4. The
            // rest, "hello", has no comma after it and is added behind the loop.
            for (std::size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1) {
                fields.push_back(line.substr(from, comma - from));
            }
            fields.push_back(line.substr(from));
            return fields;
        }
        start = end + 1;
    }
    return {};
}

// The tests queue the output path, start the run, then turn the event loop until `isScrubbing`
// drops. The flag is set before the start call returns, so waiting for it to be false cannot
// succeed too early. Edits or a cancellation placed between start and wait act before the event
// loop has turned.
class ScrubTest : public WorkbenchTest {
protected:
    // Loads a CSV of users with `rows` rows whose email column is enabled.
    void loadUsers(int rows) {
        // Detection alone is expected to enable the email rule; nothing here switches it on, and
        // the assertions below check that it happened.
        input = makeFile("users.csv", usersCSV(rows));
        openAndWait(input);
        ASSERT_EQ(viewModel->tables().size(), 1U);
        ASSERT_EQ(viewModel->tables()[0].columns[1].columnName, "email");
        ASSERT_TRUE(viewModel->tables()[0].columns[1].isActiveScrub());
    }

    // Runs Scrub & Export to `output` and waits for the outcome.
    void scrubTo(const std::filesystem::path& output) {
        // Queued first, because the panel is answered inside the start call.
        platform.savePanelAnswers.push_back(output);
        viewModel->startScrubAndExport();
        ASSERT_TRUE(waitFor([this] { return !viewModel->isScrubbing(); }));
    }

    std::filesystem::path input;
};

TEST_F(ScrubTest, SavePanelSuggestsTheInputNameWithTheFormatsExtension) {
    // The suggestion drops just the last extension and adds one that follows the detected format:
    // "export.tar.db" becomes "export.tar" plus "_scrubbed" plus ".sqlite", and a text dump named
    // .dump gets .sql.
    const struct {
        const char* fileName;
        DumpFormat format;
        const char* suggestion;
    } cases[] = {
        {"shop.sql", DumpFormat::postgresSQL, "shop_scrubbed.sql"},
        {"export.tar.db", DumpFormat::sqlite, "export.tar_scrubbed.sqlite"},
        {"backup.dump", DumpFormat::postgresSQL, "backup_scrubbed.sql"},
        {"people.tsv", DumpFormat::tsv, "people_scrubbed.tsv"},
    };
    // The loop variable hides the member `input` of the test class, which this test does not use.
    for (const auto& input : cases) {
        SCOPED_TRACE(input.fileName);
        const std::filesystem::path path = scratch() / input.fileName;
        // The content has to match the expected format, since the suggestion depends on what the
        // inspection reports and not on the old extension.
        if (input.format == DumpFormat::sqlite) {
            createSqliteDatabase(path, "CREATE TABLE users (id INTEGER, email TEXT);"
                                       "INSERT INTO users VALUES (1, 'ann@example.com');");
        } else if (input.format == DumpFormat::tsv) {
            writeFile(path, "id\temail\n1\tann@example.com\n");
        } else {
            writeFile(path, threeTableDump());
        }
        openAndWait(path);
        ASSERT_EQ(viewModel->inspection()->format, input.format);
        viewModel->setErrorBanner("earlier failure");
        // The requests pile up on the shared platform; without clearing them the check for exactly
        // one would fail from the second case on.
        platform.savePanelRequests.clear();

        viewModel->startScrubAndExport();  // the scripted panel is cancelled

        ASSERT_EQ(platform.savePanelRequests.size(), 1U);
        const PlatformServices::SavePanelRequest& request = platform.savePanelRequests[0];
        EXPECT_EQ(request.title, "Export Scrubbed Dump");
        EXPECT_EQ(request.message, "Veilbrook writes a brand-new scrubbed copy and never mutates your original file.");
        EXPECT_EQ(request.suggestedFileName, input.suggestion);
        // The panel opens in the folder of the input file, whereas the recipe export leaves the
        // folder unset.
        EXPECT_EQ(request.startingFolder, scratch());
        EXPECT_TRUE(request.allowedExtensions.empty());
        // The banner goes before the panel opens, so also when the panel is cancelled.
        EXPECT_FALSE(viewModel->errorBanner().has_value());
        EXPECT_FALSE(viewModel->isScrubbing());
    }
}

TEST_F(ScrubTest, WithoutADumpNothingHappens) {
    viewModel->setErrorBanner("earlier failure");
    viewModel->startScrubAndExport();
    EXPECT_TRUE(platform.savePanelRequests.empty());
    // With no dump open the command returns before it clears the banner. With one open, the banner
    // goes even if the panel is then cancelled.
    EXPECT_EQ(viewModel->errorBanner(), "earlier failure");
}

TEST_F(ScrubTest, TheInputItselfIsRefusedHoweverItIsSpelled) {
    loadUsers(3);
    const std::string original = readFile(input);
    // Three spellings of one file. The folder "elsewhere" is not created, so the comparison has to
    // resolve the ".." although the part before it does not exist.
    const std::filesystem::path spellings[] = {
        input,
        scratch() / "." / "users.csv",
        scratch() / "elsewhere" / ".." / "users.csv",
    };
    for (const std::filesystem::path& chosen : spellings) {
        SCOPED_TRACE(chosen.string());
        // Each spelling must raise the banner by itself, so the one from the previous round is
        // removed.
        viewModel->setErrorBanner(std::nullopt);
        QSignalSpy scrubbingSpy(viewModel.get(), &WorkbenchViewModel::isScrubbingChanged);
        QSignalSpy progressSpy(viewModel.get(), &WorkbenchViewModel::scrubProgressChanged);
        platform.savePanelAnswers.push_back(chosen);

        viewModel->startScrubAndExport();
        // Lets calls already queued take their turn, so a run that had been started by mistake
        // would show in the spies or in the file.
        ASSERT_TRUE(settleQueuedCalls());

        EXPECT_EQ(viewModel->errorBanner(), outputMatchesInputBanner);
        // The refusal comes before any run state is touched: the flag does not even switch on and
        // off again.
        EXPECT_EQ(scrubbingSpy.count(), 0);
        EXPECT_EQ(progressSpy.count(), 0);
        EXPECT_EQ(readFile(input), original);
    }
}

TEST_F(ScrubTest, SuccessfulRunRelaysProgressStoresTheAuditAndToasts) {
    // A second copy of the emails left unscrubbed gives the leak scan something to find.
    std::string csv = "id,email,contact\n";
    // Writes 2,500 rows, each with the same address in email and in contact.
    for (int i = 1; i <= 2500; ++i) {
        const std::string email = "user" + std::to_string(i) + "@example.com";
        csv += std::to_string(i) + "," + email + "," + email + "\n";
    }
    input = makeFile("users.csv", csv);
    openAndWait(input);
    // Leaves contact as it is, so the addresses that were scrubbed in email still appear in the
    // output and are counted as residual leaks.
    viewModel->setRuleEnabled(0, 2, false);
    ASSERT_TRUE(viewModel->tables()[0].columns[1].isActiveScrub());

    // Holds optionals because the progress is also reset to none at the end, and that change is
    // recorded as a report too.
    std::vector<std::optional<ScrubProgress>> reports;
    QObject::connect(viewModel.get(), &WorkbenchViewModel::scrubProgressChanged, viewModel.get(),
                     [&] { reports.push_back(viewModel->scrubProgress()); });
    const auto output = scratch() / "users_scrubbed.csv";
    platform.savePanelAnswers.push_back(output);

    viewModel->startScrubAndExport();

    EXPECT_TRUE(viewModel->isScrubbing());
    ASSERT_TRUE(viewModel->scrubProgress().has_value());
    // The first report is set before the event loop turns: nothing processed yet, with the file
    // size already known from the inspection.
    EXPECT_EQ(*viewModel->scrubProgress(),
              (ScrubProgress{0, viewModel->inspection()->fileSizeBytes, 0, 0.0, "Initializing stream…"}));
    ASSERT_TRUE(waitFor([this] { return !viewModel->isScrubbing(); }));

    ASSERT_TRUE(viewModel->lastAudit().has_value()) << viewModel->errorBanner().value_or("");
    const ScrubAuditSummary& audit = *viewModel->lastAudit();
    EXPECT_EQ(audit.outputPath, output);
    EXPECT_EQ(audit.rowsProcessed, 2500);
    // How many leaks the scan counts is not fixed here; the toast below takes its number from the
    // audit.
    EXPECT_GT(audit.residualLeaksFound, 0);
    EXPECT_EQ(viewModel->bottomTab(), BottomTab::audit);
    EXPECT_FALSE(viewModel->scrubProgress().has_value());
    EXPECT_FALSE(viewModel->errorBanner().has_value());
    EXPECT_EQ(viewModel->toastMessage(),
              "Scrubbed 2,500 rows · " + std::to_string(audit.residualLeaksFound) + " residual leaks");

    // The first report, every relayed one ending with "Complete", then none.
    ASSERT_GE(reports.size(), 3U);
    // At least three reports make `size() - 2` a valid index. The shortest accepted sequence is
    // the initial report, "Complete" and none.
    EXPECT_EQ(reports.front()->currentTable, "Initializing stream…");
    ASSERT_TRUE(reports[reports.size() - 2].has_value());
    EXPECT_EQ(reports[reports.size() - 2]->currentTable, "Complete");
    EXPECT_EQ(reports[reports.size() - 2]->bytesProcessed, viewModel->inspection()->fileSizeBytes);
    EXPECT_FALSE(reports.back().has_value());
}

TEST_F(ScrubTest, RunWithoutLeaksSaysZero) {
    loadUsers(5);
    scrubTo(scratch() / "out.csv");
    ASSERT_TRUE(viewModel->lastAudit().has_value()) << viewModel->errorBanner().value_or("");
    // The notes are harmless and the email column is scrubbed, so the leak scan has nothing left
    // to find.
    EXPECT_EQ(viewModel->toastMessage(), "Scrubbed 5 rows · 0 residual leaks");
}

TEST_F(ScrubTest, EditsAfterTheStartDoNotReachTheRun) {
    loadUsers(50);
    // The salt and the rule are copied here because both are changed in the view model before the
    // result is checked.
    const std::string salt = viewModel->salt();
    const ColumnRule emailRule = viewModel->tables()[0].columns[1];
    const auto output = scratch() / "out.csv";
    platform.savePanelAnswers.push_back(output);

    viewModel->startScrubAndExport();
    // These edits follow the start directly, before the event loop has turned. If the run read the
    // live state instead of what it was given, the output would have a plain email and a redacted
    // note.
    viewModel->setRuleEnabled(0, 1, false);
    viewModel->setRuleStrategy(0, 2, ScrubStrategy::constantRedact);
    viewModel->setRuleEnabled(0, 2, true);
    viewModel->setSalt("changed after the start");
    ASSERT_TRUE(waitFor([this] { return !viewModel->isScrubbing(); }));
    ASSERT_TRUE(viewModel->lastAudit().has_value()) << viewModel->errorBanner().value_or("");

    const std::vector<std::string> row = csvRow(readFile(output), "7");
    ASSERT_EQ(row.size(), 3U);
    // Repeats the scrubbing with the old salt and the old rule. It is deterministic, so the same
    // input must give the value found in the file.
    const std::optional<std::string> expected = DeterministicScrubber(salt).scrub("user7@example.com", emailRule);
    ASSERT_TRUE(expected.has_value());
    // Without this, a scrubber that returned its input unchanged would pass the comparison that
    // follows.
    EXPECT_NE(*expected, "user7@example.com");
    EXPECT_EQ(row[1], *expected);
    // The note is still plain although its rule was enabled after the start.
    EXPECT_EQ(row[2], "hello");
    // The run changed none of the workbench's rules.
    EXPECT_FALSE(viewModel->tables()[0].columns[1].isEnabled);
    EXPECT_EQ(viewModel->salt(), "changed after the start");
}

TEST_F(ScrubTest, CancelledRunToastsAndKeepsThePreviousAudit) {
    loadUsers(5000);
    scrubTo(scratch() / "first.csv");
    ASSERT_TRUE(viewModel->lastAudit().has_value());
    const ScrubAuditSummary previous = *viewModel->lastAudit();
    // Attached after the first run, so neither its success toast nor its audit is counted.
    ToastRecorder toasts(*viewModel);
    QSignalSpy auditSpy(viewModel.get(), &WorkbenchViewModel::lastAuditChanged);

    platform.savePanelAnswers.push_back(scratch() / "second.csv");
    viewModel->startScrubAndExport();
    // Follows the start without a turn of the event loop, so the cancellation is requested long
    // before 5,000 rows could be reported as finished.
    viewModel->cancelScrub();
    ASSERT_TRUE(waitFor([this] { return !viewModel->isScrubbing(); }));

    EXPECT_EQ(toasts.texts, std::vector<std::string>{"Scrub cancelled"});
    EXPECT_FALSE(viewModel->scrubProgress().has_value());
    EXPECT_FALSE(viewModel->errorBanner().has_value());
    // Starting a run does not clear the last audit, so a cancelled run leaves the earlier one in
    // place, and the spy confirms it was not even rewritten.
    EXPECT_EQ(viewModel->lastAudit(), previous);
    EXPECT_EQ(auditSpy.count(), 0);
    EXPECT_EQ(viewModel->bottomTab(), BottomTab::audit);

    // The handle outlives the run; cancelling a finished run does nothing.
    viewModel->cancelScrub();
    // Gives a second "Scrub cancelled" toast the chance to arrive before the count is checked.
    ASSERT_TRUE(settleQueuedCalls());
    EXPECT_EQ(toasts.texts.size(), 1U);
}

TEST_F(ScrubTest, NewerRunCancelsTheOlderOneFirst) {
    loadUsers(5000);
    ToastRecorder toasts(*viewModel);
    const auto older = scratch() / "older.csv";
    const auto newer = scratch() / "newer.csv";
    // The answers are used in the order they were queued: the first start gets older.csv and the
    // second newer.csv.
    platform.savePanelAnswers.push_back(older);
    platform.savePanelAnswers.push_back(newer);

    viewModel->startScrubAndExport();
    viewModel->startScrubAndExport();
    // `isScrubbing` does not tell the two runs apart. Asking for an audit as well makes the wait
    // last until a run has succeeded, which the cancelled one does not.
    ASSERT_TRUE(waitFor([this] { return viewModel->lastAudit().has_value() && !viewModel->isScrubbing(); }));

    EXPECT_EQ(viewModel->lastAudit()->outputPath, newer);
    ASSERT_EQ(toasts.texts.size(), 2U);
    EXPECT_EQ(toasts.texts[0], "Scrub cancelled");
    EXPECT_EQ(toasts.texts[1], "Scrubbed 5,000 rows · 0 residual leaks");
    // A cancelled run leaves no partial output behind.
    EXPECT_FALSE(std::filesystem::exists(older));
}

TEST_F(ScrubTest, FailedRunShowsTheErrorAndKeepsAuditAndTab) {
    loadUsers(3);
    ToastRecorder toasts(*viewModel);
    const std::vector<TableSchema> tables = viewModel->tables();
    const std::string salt = viewModel->salt();

    // The folder is missing, so the path passes the comparison with the input and the failure
    // comes from the run itself.
    scrubTo(scratch() / "no such folder" / "out.csv");

    ASSERT_TRUE(viewModel->errorBanner().has_value());
    EXPECT_FALSE(viewModel->errorBanner()->empty());
    EXPECT_TRUE(toasts.texts.empty());
    EXPECT_FALSE(viewModel->lastAudit().has_value());
    // The tab is still the initial one; just a successful run switches to the audit.
    EXPECT_EQ(viewModel->bottomTab(), BottomTab::liveDiff);
    EXPECT_FALSE(viewModel->scrubProgress().has_value());
    EXPECT_EQ(viewModel->tables(), tables);
    EXPECT_EQ(viewModel->salt(), salt);
}

TEST_F(ScrubTest, RunWhoseViewModelIsGoneBeforeItStartsDoesNothing) {
    loadUsers(3);
    const auto output = scratch() / "out.csv";
    platform.savePanelAnswers.push_back(output);
    viewModel->startScrubAndExport();
    // Destroys the view model before the event loop has turned. TearDown checks the pointer for
    // null and so copes with its absence.
    viewModel.reset();
    // The run was queued before the view model went; it has had its turn once the marker has.
    ASSERT_TRUE(settleQueuedCalls());
    EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace veilbrook::testing
