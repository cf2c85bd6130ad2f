// Recipe export, import and application by exact table and column names.

#include <QSignalSpy>

#include "WorkbenchTestSupport.h"

namespace veilbrook::testing {
namespace {

// Prefix of the banner for a rejected import. The tests match it at position 0 and require the
// banner to be longer, so the reason after it may vary but not be absent.
constexpr const char* invalidRecipePrefix = "Invalid .veilbrook.json recipe: ";

// Tables users (id, email, note) and events (id, email, note).
std::string usersAndEventsDump() {
    // The fields are tab separated and `\.` ends each COPY block. The order fixes the indices used
    // below: table 0 is users and table 1 is events, and in both of them column 0 is id, 1 is
    // email and 2 is note.
    return "--\n-- PostgreSQL database dump\n--\n\n"
           "COPY users (id, email, note) FROM stdin;\n1\tann@example.com\thello\n\\.\n\n"
           "COPY events (id, email, note) FROM stdin;\n1\tbob@example.com\tclick\n\\.\n";
}

// The parameters are not in the order of the struct: `isEnabled` comes before the two defaulted
// ones here but is the last member. Both flags are bool, so swapping them in the braces would
// still compile.
ScrubRecipe::ColumnSpec columnSpec(std::string name, ScrubStrategy strategy, bool isEnabled,
                                   std::vector<std::string> jsonPaths = {}, bool preserveNull = true) {
    return {std::move(name), strategy, std::move(jsonPaths), preserveNull, isEnabled};
}

// Starts each test with a dump of two tables open. The tests edit rules, then drive export and
// import through answers queued on the scripted platform. Both commands finish inside the call, so
// results are checked without waiting.
class RecipeTest : public WorkbenchTest {
protected:
    // The base class has to create the view model before the dump can be opened. The assertions
    // fix the table order on which the numeric indices of the tests depend; if one fails here, the
    // test body does not run.
    void SetUp() override {
        WorkbenchTest::SetUp();
        dump = makeFile("shop.sql", usersAndEventsDump());
        openAndWait(dump);
        ASSERT_EQ(viewModel->tables().size(), 2U);
        ASSERT_EQ(viewModel->tables()[0].name, "users");
        ASSERT_EQ(viewModel->tables()[1].name, "events");
    }

    // Writes `recipe` to a file and imports it through the scripted open panel.
    void importRecipe(const ScrubRecipe& recipe) { importFile(makeFile("rules.veilbrook.json", recipe.toJSON())); }

    // The answer must be queued before the command, because the panel is asked during the call.
    // With no answer queued, the panel counts as cancelled.
    void importFile(const std::filesystem::path& file) {
        platform.openPanelAnswers.push_back(file);
        viewModel->importRecipe();
    }

    // Returns the path that was offered to the panel, whether or not the export succeeded, so the
    // caller has to check the file or the toast. A file already at that path is replaced.
    std::filesystem::path exportRecipe() {
        const auto file = scratch() / "shop.veilbrook.json";
        platform.savePanelAnswers.push_back(file);
        viewModel->exportRecipe();
        return file;
    }

    std::filesystem::path dump;
};

TEST_F(RecipeTest, ExportWritesTheRulesAndSaltUnderTheSuggestedName) {
    // Changes the note column of users, so the exported rules contain an edit made after the dump
    // was opened.
    viewModel->setRuleStrategy(0, 2, ScrubStrategy::constantRedact);
    // An older banner has to be there beforehand to show that a successful export leaves it
    // standing.
    viewModel->setErrorBanner("earlier failure");
    const auto file = exportRecipe();

    ASSERT_EQ(platform.savePanelRequests.size(), 1U);
    const PlatformServices::SavePanelRequest& request = platform.savePanelRequests[0];
    EXPECT_EQ(request.title, "Export Scrub Recipe");
    EXPECT_EQ(request.suggestedFileName, "shop.veilbrook.json");
    EXPECT_EQ(request.allowedExtensions, std::vector<std::string>{"json"});
    EXPECT_TRUE(request.message.empty());
    EXPECT_FALSE(request.startingFolder.has_value());

    EXPECT_EQ(viewModel->toastMessage(), "Exported recipe to shop.veilbrook.json");
    EXPECT_EQ(viewModel->errorBanner(), "earlier failure");
    const ScrubRecipe written = ScrubRecipe::fromJSON(readFile(file));
    // Built after the export from the live state, so the comparison also relies on the export
    // having changed neither the salt nor the rules.
    const ScrubRecipe expected = ScrubRecipe::make(DumpFormat::postgresSQL, viewModel->salt(), viewModel->tables());
    EXPECT_EQ(written.salt, expected.salt);
    EXPECT_EQ(written.format, expected.format);
    EXPECT_EQ(written.tables, expected.tables);
}

TEST_F(RecipeTest, ExportThatCannotWriteShowsTheBannerAndLeavesNoFile) {
    // The parent folder is not created, so the path can be chosen in the panel but not written.
    const auto file = scratch() / "missing folder" / "rules.veilbrook.json";
    platform.savePanelAnswers.push_back(file);
    ToastRecorder toasts(*viewModel);
    viewModel->exportRecipe();

    ASSERT_TRUE(viewModel->errorBanner().has_value());
    // `rfind` with position 0 can match only at the start: it gives 0 when the banner begins with
    // the prefix and npos otherwise.
    EXPECT_EQ(viewModel->errorBanner()->rfind("Failed to export recipe: ", 0), 0U) << *viewModel->errorBanner();
    EXPECT_GT(viewModel->errorBanner()->size(), std::string("Failed to export recipe: ").size());
    EXPECT_TRUE(toasts.texts.empty());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(RecipeTest, ExportReplacesAnExistingFileWholeReadableByTheOwnerOnly) {
    // The old content is far longer than a recipe, so overwriting it in place without truncation
    // would leave a tail of x characters behind the JSON.
    const auto file = makeFile("shop.veilbrook.json", std::string(100000, 'x'));
    // Opens the old file to everyone, so the owner-only permissions found afterwards must come
    // from the export and cannot be inherited from the file it replaced.
    std::filesystem::permissions(file, std::filesystem::perms::all);
    exportRecipe();
    EXPECT_EQ(ScrubRecipe::fromJSON(readFile(file)).salt, viewModel->salt());
    // The recipe carries the salt in clear text.
    EXPECT_EQ(std::filesystem::status(file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Counts each name that contains "veilbrook.json", so a temporary name made by adding
    // something before or after it counts too. The exported file itself accounts for the expected
    // 1, and shop.sql does not match.
    std::size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch())) {
        leftovers += entry.path().filename().string().find("veilbrook.json") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(leftovers, 1U);  // no temporary file left beside it
}

TEST_F(RecipeTest, RoundTripKeepsEveryRuleAndMarksTheSaltCustom) {
    // Three different fields in two tables are moved, so losing any one of them on the way through
    // the file would be noticed.
    viewModel->setRuleStrategy(1, 1, ScrubStrategy::hmacHash);
    viewModel->setRuleEnabled(1, 2, true);
    viewModel->setRulePreserveNull(0, 1, false);
    // Copies, because the import works on the view model's own tables and a reference would be
    // compared with itself.
    const std::vector<TableSchema> tables = viewModel->tables();
    const std::string salt = viewModel->salt();
    const auto file = exportRecipe();

    importFile(file);

    EXPECT_EQ(viewModel->tables(), tables);
    EXPECT_EQ(viewModel->salt(), salt);
    // Importing a salt marks it as custom even when, as here, it equals the one already in use.
    EXPECT_TRUE(viewModel->isCustomSalt());
    EXPECT_EQ(viewModel->toastMessage(), "Applied recipe from shop.veilbrook.json");
    ASSERT_EQ(platform.openPanelRequests.size(), 1U);
    EXPECT_EQ(platform.openPanelRequests[0].title, "Import Scrub Recipe (.veilbrook.json)");
    EXPECT_EQ(platform.openPanelRequests[0].allowedExtensions, std::vector<std::string>{"json"});
    EXPECT_FALSE(platform.openPanelRequests[0].allowsMultipleSelection);
}

TEST_F(RecipeTest, RecipeAppliesOnlyWhereTableAndColumnNamesMatchExactly) {
    // Taken before the import, as the base to which the one expected change is added.
    const std::vector<TableSchema> before = viewModel->tables();
    ScrubRecipe recipe;
    recipe.format = DumpFormat::mysqlSQL;  // another format still applies by names
    // Of the five column entries, just users.email matches. "Note" and "Users" differ from the
    // real names in case, and "missing" and "orders" do not exist in the dump.
    recipe.tables = {
        {"users", {columnSpec("email", ScrubStrategy::hmacHash, false, {"$.a"}, false),
                   columnSpec("Note", ScrubStrategy::nullify, true), columnSpec("missing", ScrubStrategy::nullify, true)}},
        {"Users", {columnSpec("note", ScrubStrategy::nullify, true)}},
        {"orders", {columnSpec("email", ScrubStrategy::nullify, true)}},
    };
    // Attached after the dump is open, so the notifications caused by opening it are not in the
    // count.
    QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);

    importRecipe(recipe);

    std::vector<TableSchema> expected = before;
    // The matching entry replaces all four fields, among them `isEnabled`, which it turns off. A
    // recipe can therefore disable a rule as well as enable one.
    ColumnRule& email = expected[0].columns[1];
    email.strategy = ScrubStrategy::hmacHash;
    email.jsonPaths = {"$.a"};
    email.preserveNull = false;
    email.isEnabled = false;
    EXPECT_EQ(viewModel->tables(), expected);
    // Strategy, JSON paths, null handling and the enabled flag make 4. The entries that match
    // nothing add no notification.
    EXPECT_EQ(tablesSpy.count(), 4);  // one per field written
    EXPECT_EQ(viewModel->activePreset(), ScrubPreset::devStaging);
    EXPECT_EQ(viewModel->toastMessage(), "Applied recipe from rules.veilbrook.json");
}

TEST_F(RecipeTest, EnabledKeepAsIsIsCopiedUnchanged) {
    ScrubRecipe recipe;
    // An enabled rule that keeps the value is a contradictory pair, and a preset would store it as
    // disabled. An import copies both fields as the recipe has them.
    recipe.tables = {{"events", {columnSpec("note", ScrubStrategy::keepAsIs, true)}}};
    importRecipe(recipe);
    EXPECT_EQ(viewModel->tables()[1].columns[2].strategy, ScrubStrategy::keepAsIs);
    EXPECT_TRUE(viewModel->tables()[1].columns[2].isEnabled);
}

TEST_F(RecipeTest, OnlyANonEmptySaltReplacesTheSalt) {
    // The absent and the empty salt are separate cases because the optional can hold an empty
    // string, which is not the same as holding nothing.
    const struct {
        const char* name;
        std::optional<std::string> recipeSalt;
        bool replaces;
    } cases[] = {{"absent", std::nullopt, false}, {"empty", std::string(), false}, {"present", "team salt", true}};
    for (const auto& saltCase : cases) {
        SCOPED_TRACE(saltCase.name);
        // Gives each case a fresh salt and resets the custom flag, so the outcome does not depend
        // on the case before it.
        viewModel->regenerateSalt();
        const std::string salt = viewModel->salt();
        ScrubRecipe recipe;
        recipe.salt = saltCase.recipeSalt;
        // No table has this name, so the salt is all the recipe can change. The success toast
        // still appears, although no rule was applied.
        recipe.tables = {{"nothing matches", {}}};

        importRecipe(recipe);

        // `recipeSalt` is dereferenced only when `replaces` is true, which is the case that holds
        // a value; the absent case would have nothing to read.
        EXPECT_EQ(viewModel->salt(), saltCase.replaces ? *saltCase.recipeSalt : salt);
        EXPECT_EQ(viewModel->isCustomSalt(), saltCase.replaces);
        EXPECT_EQ(viewModel->toastMessage(), "Applied recipe from rules.veilbrook.json");
    }
}

TEST_F(RecipeTest, EmptySaltRoundTripLeavesTheSaltUncustomised) {
    viewModel->setSalt("");
    // The argument is evaluated first, so the file is already written when the open panel answers
    // with its path.
    importFile(exportRecipe());
    EXPECT_EQ(viewModel->salt(), "");
    EXPECT_FALSE(viewModel->isCustomSalt());
}

TEST_F(RecipeTest, DuplicateEntriesImportWithoutFailing) {
    ScrubRecipe recipe;
    // The duplicates lie on both levels: users appears twice, and its second entry lists email
    // twice.
    recipe.tables = {{"users", {columnSpec("email", ScrubStrategy::nullify, true)}},
                     {"users", {columnSpec("email", ScrubStrategy::hmacHash, true),
                                columnSpec("email", ScrubStrategy::constantRedact, true)}}};
    importRecipe(recipe);
    EXPECT_FALSE(viewModel->errorBanner().has_value());
    EXPECT_TRUE(viewModel->tables()[0].columns[1].isEnabled);
    // Which duplicate wins is left open. All three are enabled and none keeps the value as it is,
    // so these two checks hold for whichever is applied last.
    EXPECT_NE(viewModel->tables()[0].columns[1].strategy, ScrubStrategy::keepAsIs);
}

TEST_F(RecipeTest, InvalidFileIsRejectedWholeWithTheBanner) {
    ScrubRecipe partlyValid;
    // Everything but the strategy name stays valid, so an import that applied entries while still
    // reading would change the salt or a rule and be noticed.
    partlyValid.salt = "would replace the salt";
    partlyValid.tables = {{"users", {columnSpec("email", ScrubStrategy::nullify, true)}}};
    std::string unknownStrategy = partlyValid.toJSON();
    const std::string nullify = "\"nullify\"";
    // The name has to occur in the JSON: if `find` returned npos, `replace` would throw. Just the
    // first occurrence is changed, and there is one rule that uses it.
    unknownStrategy.replace(unknownStrategy.find(nullify), nullify.size(), "\"obliterate\"");

    const struct {
        const char* name;
        std::optional<std::string> bytes;  // none: the file does not exist
    } cases[] = {
        {"not JSON", std::string("{ this is not json")},
        {"missing keys", std::string("{}")},
        {"unknown strategy", unknownStrategy},
        {"unreadable", std::nullopt},
    };
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        const std::vector<TableSchema> tables = viewModel->tables();
        const std::string salt = viewModel->salt();
        // Created anew for each case, like the spy below, so both start empty and their counts
        // belong to this file alone.
        ToastRecorder toasts(*viewModel);
        QSignalSpy tablesSpy(viewModel.get(), &WorkbenchViewModel::tablesChanged);
        const auto path = scratch() / (std::string(file.name) + ".veilbrook.json");
        // In the unreadable case nothing is written, and the panel answers with a path that does
        // not exist.
        if (file.bytes) writeFile(path, *file.bytes);

        importFile(path);

        ASSERT_TRUE(viewModel->errorBanner().has_value());
        EXPECT_EQ(viewModel->errorBanner()->rfind(invalidRecipePrefix, 0), 0U) << *viewModel->errorBanner();
        EXPECT_GT(viewModel->errorBanner()->size(), std::string(invalidRecipePrefix).size());
        EXPECT_EQ(viewModel->tables(), tables);
        EXPECT_EQ(viewModel->salt(), salt);
        EXPECT_EQ(tablesSpy.count(), 0);
        EXPECT_TRUE(toasts.texts.empty());
        // Clears the banner so that the next case cannot pass its first assertion on the message
        // left by this one.
        viewModel->setErrorBanner(std::nullopt);
    }
}

TEST_F(RecipeTest, CancelledPanelsChangeNothing) {
    const std::vector<TableSchema> tables = viewModel->tables();
    ToastRecorder toasts(*viewModel);
    // No answers are queued here, so both panels report a cancellation.
    viewModel->importRecipe();
    viewModel->exportRecipe();
    EXPECT_EQ(viewModel->tables(), tables);
    EXPECT_TRUE(toasts.texts.empty());
    EXPECT_FALSE(viewModel->errorBanner().has_value());
}

TEST(RecipeWithoutDumpTest, CommandsDoNothing) {
    // A platform and view model of its own, because the shared set-up of the other tests would
    // already have opened a dump. Without one, the commands return before they ask for a panel.
    ScriptedPlatformServices platform;
    WorkbenchViewModel viewModel(platform);
    viewModel.importRecipe();
    viewModel.exportRecipe();
    EXPECT_TRUE(platform.openPanelRequests.empty());
    EXPECT_TRUE(platform.savePanelRequests.empty());
}

}  // namespace
}  // namespace veilbrook::testing
