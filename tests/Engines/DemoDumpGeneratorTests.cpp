/*
 * Tests the two demo databases that can be generated: a PostgreSQL text dump and an SQLite file.
 * The first tests read the generated files back and compare rows, detected categories and sizes
 * with fixed expectations, and generate a second time to see that the bytes repeat. A later test
 * sends both demos through inspection, presets and scrubbing and expects no residual leaks. The
 * last ones cover where the files go, namely a folder under TMPDIR or a per-user folder in /tmp,
 * and which existing folders are refused. The tests on the fixture share its redirected TMPDIR, so
 * a demo path is predictable.
 */
#include "Engines/DemoDumpGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Engines/PIIDetector.h"
#include "Engines/RuleOperations.h"
#include "Engines/SQLiteStreamEngine.h"
#include "Engines/VeilbrookCoordinator.h"
#include "ScratchDirectory.h"
#include "SqliteTestDatabase.h"
#include "TemporaryDirectoryOverride.h"

namespace veilbrook {
namespace {

using DemoDumpGenerator::DemoKind;

// Points TMPDIR at a scratch folder for the test and puts the old value back afterwards.
class DemoDumpGeneratorTest : public ::testing::Test {
protected:
    std::filesystem::path demoFolder() const { return dir_.file("tmp") / "VeilbrookDemos"; }

    // Must stay declared above temporaryDirectory_, whose initialiser calls dir_.file(). Members
    // are destroyed in reverse order, so the override also ends before dir_ does.
    testing::ScratchDirectory dir_;
    testing::TemporaryDirectoryOverride temporaryDirectory_{dir_.file("tmp")};
};

// A newline at the very end adds no empty last line, and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Gives one field more than there are tabs, keeping empty fields: "a\t\tb" becomes "a", "" and
// "b". The column counts checked below rely on that.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The data lines of the COPY block that `header` opens, up to its "\." terminator.
std::vector<std::vector<std::string>> copyRows(const std::vector<std::string>& lines, const std::string& header) {
    auto it = std::find(lines.begin(), lines.end(), header);
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and the
    // early return below keeps the loop from stepping past the end.
    EXPECT_NE(it, lines.end()) << header;
    std::vector<std::vector<std::string>> rows;
    if (it == lines.end()) return rows;
    for (++it; it != lines.end() && *it != "\\."; ++it) rows.push_back(splitTabs(*it));
    EXPECT_NE(it, lines.end()) << "COPY block without terminator";
    return rows;
}

// Luhn checksum from the right, skipping blanks and hyphens. Every second digit is doubled and
// loses 9 when it exceeds 9, so 4242 4242 4242 4242 sums to eight times 2 + 8 = 80 and passes. A
// text without digits sums to 0 and passes too.
bool passesLuhn(const std::string& value) {
    int sum = 0;
    bool doubled = false;
    for (auto it = value.rbegin(); it != value.rend(); ++it) {
        if (*it < '0' || *it > '9') continue;
        int digit = *it - '0';
        if (doubled && (digit *= 2) > 9) digit -= 9;
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// Each raw value must lead back to its own kind. The lookup is case-sensitive, and unknown or
// empty text gives nullopt instead of a default kind.
TEST(DemoKind, RawValuesAreTheCaseNames) {
    EXPECT_EQ(allCases<DemoKind>, (std::array{DemoKind::postgresEcommerce, DemoKind::sqliteSaaS}));
    for (const DemoKind kind : allCases<DemoKind>) {
        EXPECT_EQ(DemoDumpGenerator::demoKindFromRawValue(DemoDumpGenerator::rawValue(kind)), kind);
    }
    EXPECT_EQ(DemoDumpGenerator::demoKindFromRawValue("sqliteSaaS"), DemoKind::sqliteSaaS);
    EXPECT_EQ(DemoDumpGenerator::demoKindFromRawValue("SQLiteSaaS"), std::nullopt);
    EXPECT_EQ(DemoDumpGenerator::demoKindFromRawValue(""), std::nullopt);
}

TEST_F(DemoDumpGeneratorTest, PostgresDemoIsAStablePlainDumpOfThreeTables) {
    const auto path = DemoDumpGenerator::generate(DemoKind::postgresEcommerce);
    EXPECT_EQ(path, demoFolder() / "ecommerce_prod_pgdump.sql");
    const std::string text = testing::readBytes(path);
    EXPECT_EQ(testing::readBytes(DemoDumpGenerator::generate(DemoKind::postgresEcommerce)), text);
    // Written through a temporary file that is renamed, so nothing else is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(demoFolder()), {}), 1);

    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 81);  // 82 lines
    // The last line has no newline, which is why the count above is one below the number of lines.
    EXPECT_NE(text.back(), '\n');
    EXPECT_GT(text.size(), 3500u);
    EXPECT_LT(text.size(), 5000u);
    // The markers are searched in a lowercased copy, so their case in the dump does not matter.
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* marker : {"postgresql database dump", "from stdin;", "pg_catalog.set_config"}) {
        EXPECT_NE(lowered.find(marker), std::string::npos) << marker;
    }

    const std::vector<std::string> lines = splitLines(text);
    const auto users = copyRows(
        lines, "COPY public.users (id, email, full_name, phone, ssn, signup_ip, date_of_birth, plan, created_at) FROM stdin;");
    // Fatal, because the orders further down are matched against these rows.
    ASSERT_EQ(users.size(), 8u);
    std::set<std::string> domains;
    int nullPhones = 0;
    for (std::size_t i = 0; i < users.size(); ++i) {
        ASSERT_EQ(users[i].size(), 9u) << i;
        EXPECT_EQ(users[i][0], std::to_string(101 + i));
        EXPECT_EQ(PIIDetector::detectValueCategory(users[i][1]), PIICategory::email) << users[i][1];
        // The domain is kept with its "@". Eight distinct entries for eight users mean that no two
        // share a domain. An address without "@" would make substr throw.
        domains.insert(users[i][1].substr(users[i][1].find('@')));
        // COPY text format writes NULL as \N, so this is a missing phone and not a value to
        // classify.
        if (users[i][3] == "\\N") {
            ++nullPhones;
        } else {
            EXPECT_EQ(PIIDetector::detectValueCategory(users[i][3]), PIICategory::phone) << users[i][3];
        }
        EXPECT_EQ(PIIDetector::detectValueCategory(users[i][4]), PIICategory::ssn) << users[i][4];
        EXPECT_EQ(PIIDetector::detectValueCategory(users[i][5]), PIICategory::ipv4) << users[i][5];
    }
    EXPECT_EQ(domains.size(), 8u);
    EXPECT_EQ(nullPhones, 1);

    const auto orders = copyRows(
        lines, "COPY public.orders (id, user_email, shipping_address, card_number, total_cents, status) FROM stdin;");
    ASSERT_EQ(orders.size(), 6u);
    int luhnFailures = 0;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        ASSERT_EQ(orders[i].size(), 6u) << i;
        EXPECT_EQ(orders[i][0], std::to_string(5001 + i));
        // Orders refer to users by address instead of by id, so each order's address must appear
        // in the users block.
        EXPECT_TRUE(std::any_of(users.begin(), users.end(), [&](const auto& u) { return u[1] == orders[i][1]; }))
            << orders[i][1] << " is no user's address";
        // Failures are counted, not reported, because the expectation below wants at least one
        // card number that does not pass the checksum.
        if (!passesLuhn(orders[i][3])) ++luhnFailures;
    }
    EXPECT_GT(luhnFailures, 0);

    const auto inserts = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("INSERT INTO public.events (id, event_type, actor_email, payload) VALUES (");
    });
    EXPECT_EQ(inserts, 4);
}

TEST_F(DemoDumpGeneratorTest, PostgresDemoHoldsObviouslyFakeSecrets) {
    const std::string text = testing::readBytes(DemoDumpGenerator::generate(DemoKind::postgresEcommerce));
    // Pull out the quoted JSON values and classify them.
    std::vector<std::string> secrets;
    // The pattern is the four characters quote, colon, blank, quote between a JSON key and its
    // text value, so adding 4 lands on the first character of the value. The search resumes from
    // there, which is why the loop has no step of its own.
    for (std::size_t start = 0; (start = text.find("\": \"", start)) != std::string::npos;) {
        start += 4;
        const std::string value = text.substr(start, text.find('"', start) - start);
        if (PIIDetector::detectValueCategory(value) == PIICategory::secretToken) secrets.push_back(value);
    }
    ASSERT_EQ(secrets.size(), 4u);
    std::vector<std::size_t> lengths;
    for (const std::string& secret : secrets) {
        lengths.push_back(secret.size());
        EXPECT_TRUE(secret.find("FAKE") != std::string::npos || secret.find("NOT_A_REAL") != std::string::npos)
            << secret;
    }
    // The lengths stand in the order of the dump, so reordering the tokens fails here just as
    // changing their length does.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{28, 28, 20, 99}));
}

TEST_F(DemoDumpGeneratorTest, SQLiteDemoIsRebuiltAndInspectsAsThreeTables) {
    std::filesystem::create_directories(demoFolder());
    // A file that is no database already sits at the target path. Generation has to replace it,
    // since opening it as SQLite would fail.
    dir_.write("tmp/VeilbrookDemos/saas_workspace_demo.sqlite", "an older, broken copy");

    const auto path = DemoDumpGenerator::generate(DemoKind::sqliteSaaS);
    EXPECT_EQ(path, demoFolder() / "saas_workspace_demo.sqlite");
    const std::string bytes = testing::readBytes(path);
    EXPECT_EQ(testing::readBytes(DemoDumpGenerator::generate(DemoKind::sqliteSaaS)), bytes);
    EXPECT_TRUE(testing::query(path, "PRAGMA foreign_key_check").empty());
    EXPECT_EQ(testing::queryValue(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_users_%'"),
              "2");

    const DumpInspectionResult result = SQLiteStreamEngine::inspect(path);
    // Fatal, as the checks below index tables 0 to 2. They expect the tables in name order.
    ASSERT_EQ(result.tables.size(), 3u);
    EXPECT_EQ(result.tables[0].name, "invoices");
    EXPECT_EQ(result.tables[0].estimatedRowCount, 3);
    EXPECT_EQ(result.tables[1].name, "organizations");
    EXPECT_EQ(result.tables[1].estimatedRowCount, 3);
    const TableSchema& users = result.tables[2];
    EXPECT_EQ(users.name, "users");
    EXPECT_EQ(users.estimatedRowCount, 5);
    EXPECT_EQ(users.sampleRows[2][4], std::nullopt);  // user 3 has no phone

    // A column that is not found yields none. No expectation below asks for none, so a missing or
    // renamed column fails instead of passing quietly.
    auto category = [&](std::size_t table, std::string_view column) {
        for (const ColumnRule& rule : result.tables[table].columns) {
            if (rule.columnName == column) return rule.detectedCategory;
        }
        return PIICategory::none;
    };
    EXPECT_EQ(category(0, "customer_email"), PIICategory::email);
    EXPECT_EQ(category(0, "card_number"), PIICategory::creditCard);
    EXPECT_EQ(category(0, "metadata_json"), PIICategory::jsonb);
    EXPECT_EQ(category(1, "billing_email"), PIICategory::email);
    EXPECT_EQ(category(2, "email"), PIICategory::email);
    EXPECT_EQ(category(2, "phone"), PIICategory::phone);
    EXPECT_EQ(category(2, "last_ip"), PIICategory::ipv4);
}

TEST_F(DemoDumpGeneratorTest, EveryDemoScrubsUnderEveryPresetWithoutALeak) {
    for (const DemoKind kind : allCases<DemoKind>) {
        const DumpInspectionResult inspection = VeilbrookCoordinator::runInspection(DemoDumpGenerator::generate(kind));
        for (const ScrubPreset preset : allCases<ScrubPreset>) {
            SCOPED_TRACE(std::string(DemoDumpGenerator::rawValue(kind)) + " / " + std::string(rawValue(preset)));
            // Each preset starts from a fresh copy of the inspected tables, because applyPreset
            // changes the rules in place.
            std::vector<TableSchema> tables = inspection.tables;
            RuleOperations::applyPreset(tables, preset);
            const std::filesystem::path output = dir_.file("demo-" + std::to_string(static_cast<int>(preset)));
            ScrubAuditSummary audit;
            // The summary is declared outside the macro, since the macro wraps its statement in a
            // block of its own.
            ASSERT_NO_THROW(audit = VeilbrookCoordinator::runScrub(inspection, tables, "demo-salt", output, {}, {}));
            // Without this check a run that scrubbed nothing could also report zero leaks.
            EXPECT_GT(audit.cellsScrubbed, 0);
            EXPECT_EQ(audit.residualLeaksFound, 0);
            // The output name depends on the preset alone, so the second demo reuses it and the
            // file of the first has to be gone by then.
            std::filesystem::remove(output);
        }
    }
}

TEST_F(DemoDumpGeneratorTest, RefusesADemoFolderThatIsASymbolicLink) {
    const auto elsewhere = dir_.file("elsewhere");
    // The link's target is a real, empty folder. A check that follows links would therefore accept
    // it, and a file written through the link would show up in the last expectation.
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(dir_.file("tmp"));
    std::filesystem::create_directory_symlink(elsewhere, demoFolder());

    for (const DemoKind kind : allCases<DemoKind>) {
        EXPECT_THROW(DemoDumpGenerator::generate(kind), std::filesystem::filesystem_error);
    }
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(DemoDumpGeneratorTest, RefusesADemoFolderOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    std::filesystem::create_directories(demoFolder());
    // Gives the folder to a user id other than root's 0, so its owner differs from the user
    // running the test.
    ASSERT_EQ(::chown(demoFolder().c_str(), 65534, 65534), 0);
    EXPECT_THROW(DemoDumpGenerator::generate(DemoKind::postgresEcommerce), std::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_empty(demoFolder()));
}

TEST_F(DemoDumpGeneratorTest, WithoutTMPDIRUsesAPrivatePerUserFolder) {
    ::unsetenv("TMPDIR");
    const std::filesystem::path userFolder = "/tmp/veilbrook-" + std::to_string(::geteuid());
    // This test works in the real /tmp, so it notes whether the folder was there before. If so,
    // only the generated file is removed at the end, otherwise the whole folder.
    const bool existed = std::filesystem::exists(userFolder);
    const auto path = DemoDumpGenerator::generate(DemoKind::postgresEcommerce);
    EXPECT_EQ(path, userFolder / "VeilbrookDemos" / "ecommerce_prod_pgdump.sql");
    struct stat info {};
    // lstat does not follow links, so a symbolic link in this place would be reported as itself.
    // The mask keeps the permission bits, and 0700 gives access to the owner alone.
    ASSERT_EQ(::lstat(userFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    if (existed) {
        std::filesystem::remove(path);
    } else {
        std::filesystem::remove_all(userFolder);
    }
}

}  // namespace
}  // namespace veilbrook
