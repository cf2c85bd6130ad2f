/*
 * Checks how column names, sample values and JSON texts lead to a sensitivity category, and which
 * scrub strategy follows from it. The analyzeColumn tests follow a whole decision: samples are
 * trimmed and empty ones dropped, a JSON test runs when at least half of them look like JSON, the
 * first fifty samples then vote, and the name rules decide when no category reaches 0.35 of the
 * vote. The other groups call single steps directly: name rules, value patterns, JSON path
 * discovery, the card test, JSON key words and the strategy tables. The tests share only helpers
 * that build strings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Engines/PIIDetector.h"

namespace veilbrook {
namespace {

using PIIDetector::analyzeColumn;
using PIIDetector::detectColumnNameCategory;
using PIIDetector::detectValueCategory;
using PIIDetector::discoverSensitiveJSONPaths;
using PIIDetector::isLikelyCreditCard;
using PIIDetector::isSensitiveJSONKey;

// Secret-shaped values are assembled at run time so that no key-shaped literal sits in the source.
std::string paymentKey(std::string_view prefix, std::string_view mode) {
    // Joins prefix, mode and a 24-character tail with underscores. The length of the tail matters:
    // the value table below also has a five-character tail, which must not be detected.
    return std::string(prefix) + "_" + std::string(mode) + "_" + "4eC39HqLyjWD" + "arjtT1zdp7dc";
}
// Gives 20 characters in one unbroken run. The tests put other characters directly before or after
// it to probe where a key may begin and end.
std::string cloudKeyId() { return std::string("AK") + "IA" + "IOSFODNN7" + "EXAMPLE"; }
std::string webToken() {
    // Three segments joined by dots; each call gives the same text.
    return std::string("ey") + "JhbGciOiJIUzI1NiJ9" + "." + "ey" + "JzdWIiOiIxMjM0In0" + "." + "dozjgNryP4J3jVmNHl0w5N";
}

// Gives count copies of one text, used to fill a sample list to an exact size so that the vote
// shares come out as planned. The count must not be negative, because the cast would turn it into
// a huge size.
std::vector<std::string> repeated(const std::string& value, int count) {
    return std::vector<std::string>(static_cast<std::size_t>(count), value);
}

// MARK: Column names

struct NameCase {
    // Also serves as the trace text, so a failing row is reported by its column name.
    const char* name;
    // An empty optional means that no name rule may match; the confidence of such a row is then
    // not looked at.
    std::optional<PIICategory> category;
    // Most rules report high confidence, so rows give this field only where they expect medium or
    // low.
    DetectionConfidence confidence = DetectionConfidence::high;
};

// Each name is looked up by itself, so the order of the rows only mirrors the rule numbers and
// does not affect the outcome. The names without a category matter as much as the others:
// "company" contains "pan" and "hotel_id" contains "tel", and both would match if the short words
// were searched as plain substrings. All names are in lower case here; mixed case is covered
// through analyzeColumn below.
TEST(PIIDetectorNames, TableRulesInOrder) {
    const NameCase cases[] = {
        // 1 email
        {"email", PIICategory::email},
        {"customer_e_mail", PIICategory::email},
        {"email_verified", PIICategory::email},
        // 2, 3 ssn
        {"ssn", PIICategory::ssn},
        {"ssn_last4", std::nullopt},
        {"social_security_number", PIICategory::ssn},
        {"tax_id", PIICategory::ssn},
        // 4 credit card ("pan" is a whole word of the name, the longer words substrings)
        {"credit_card", PIICategory::creditCard},
        {"card_number", PIICategory::creditCard},
        {"cc_num", PIICategory::creditCard},
        {"pan", PIICategory::creditCard},
        {"card_pan", PIICategory::creditCard},
        {"pan2", PIICategory::creditCard},
        {"company", std::nullopt},
        {"span_id", std::nullopt},
        // 5 phone ("tel" is a whole word)
        {"phone", PIICategory::phone},
        {"mobile_number", PIICategory::phone},
        {"telephone", PIICategory::phone},
        {"whatsapp", PIICategory::phone},
        {"tel", PIICategory::phone},
        {"home_tel", PIICategory::phone},
        {"tel_no", PIICategory::phone},
        {"tel1", PIICategory::phone},
        {"contact-tel", PIICategory::phone},
        {"hotel_id", std::nullopt},
        {"telemetry", std::nullopt},
        {"intel", std::nullopt},
        // 6, 7 ipv4
        {"ip", PIICategory::ipv4},
        {"zip", std::nullopt},
        {"ip_address", PIICategory::ipv4},
        {"client_ip", PIICategory::ipv4},
        {"remote_ip", PIICategory::ipv4},
        // 8, 9 first name
        {"first_name", PIICategory::firstName},
        {"billing_first_name", PIICategory::firstName},
        {"firstname", PIICategory::firstName},
        {"fname", PIICategory::firstName},
        {"user_fname", std::nullopt},
        // 10, 11 last name
        {"last_name", PIICategory::lastName},
        {"lastname", PIICategory::lastName},
        {"lname", PIICategory::lastName},
        {"surname", PIICategory::lastName},
        // 12, 13 full name
        {"full_name", PIICategory::fullName},
        {"fullname", PIICategory::fullName},
        {"customer_name", PIICategory::fullName},
        {"user_name", PIICategory::fullName},
        {"username", std::nullopt},
        {"contact_name", PIICategory::fullName},
        {"billing_name", PIICategory::fullName},
        {"display_name", std::nullopt},
        // 14 address, medium
        {"address", PIICategory::address, DetectionConfidence::medium},
        {"address_id", PIICategory::address, DetectionConfidence::medium},
        {"street", PIICategory::address, DetectionConfidence::medium},
        {"billing_addr", PIICategory::address, DetectionConfidence::medium},
        {"shipping_addr", PIICategory::address, DetectionConfidence::medium},
        // 15-17 date
        {"birthday", PIICategory::date},
        {"dob", PIICategory::date},
        {"dob_year", std::nullopt},
        {"date_of_birth", PIICategory::date},
        // 18, 19 secrets
        {"client_secret", PIICategory::secretToken},
        {"api_key", PIICategory::secretToken},
        {"access_token", PIICategory::secretToken},
        {"refresh_token", PIICategory::secretToken},
        {"password_hash", PIICategory::secretToken},
        {"private_key", PIICategory::secretToken},
        {"jwt", PIICategory::secretToken},
        {"jwt_id", std::nullopt},
        // 20 name, low
        {"name", PIICategory::fullName, DetectionConfidence::low},
        {"names", std::nullopt},
        // no rule
        {"notes", std::nullopt},
        {"id", std::nullopt},
        {"created_at", std::nullopt},
        {"", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = detectColumnNameCategory(c.name);
        if (!c.category) {
            EXPECT_EQ(result, std::nullopt);
        } else {
            // Stops the test before the result is dereferenced; a plain EXPECT would go on and
            // read an empty optional.
            ASSERT_TRUE(result.has_value());
            EXPECT_EQ(result->first, *c.category);
            EXPECT_EQ(result->second, c.confidence);
        }
    }
}

// Each of these names holds the words of two rules, so only the order of the rules settles the
// category. Moving a rule in the detector can break these cases while every single-word name still
// passes.
TEST(PIIDetectorNames, EarlierRuleWins) {
    // "ip_address" is rule 7 before the address rule; "email_address" rule 1; "phone_secret" rule 5.
    EXPECT_EQ(detectColumnNameCategory("email_address")->first, PIICategory::email);
    EXPECT_EQ(detectColumnNameCategory("phone_secret")->first, PIICategory::phone);
    // "street" belongs to rule 14 and the whole word "tel" to rule 5, so phone wins and the
    // medium-confidence address rule is not reached.
    EXPECT_EQ(detectColumnNameCategory("street_tel")->first, PIICategory::phone);
}

// Short words are found between case changes of the name as written, so analyzeColumn (which
// sees that name) finds camel-case words that the lowercased name no longer shows.
TEST(PIIDetectorNames, ShortWordsSplitAtCaseChangesOfTheNameAsWritten) {
    // "hotelTelNr" splits into hotel, Tel and Nr, so "Tel" stands alone. "HotelId" splits into
    // Hotel and Id, where "tel" is only the end of a word, and "TELEMETRY" has no case change, so
    // it stays one word. In "mainTél" the accented letter makes a different word.
    const std::pair<const char*, PIICategory> cases[] = {
        {"homeTel", PIICategory::phone},   {"cardPAN", PIICategory::creditCard}, {"TEL", PIICategory::phone},
        {"Company", PIICategory::none},    {"HotelId", PIICategory::none},       {"TELEMETRY", PIICategory::none},
        {"Telemetry", PIICategory::none},  {"hotelTelNr", PIICategory::phone},   {"mainTél", PIICategory::none},
    };
    for (const auto& [name, category] : cases) {
        SCOPED_TRACE(name);
        // With an empty sample list neither the JSON test nor the vote can decide, so the category
        // comes from the name alone.
        EXPECT_EQ(analyzeColumn(name, {}).detectedCategory, category);
    }
}

// Covers one name for each confidence level. Rules are matched without regard to case, but the
// rule returned must carry the name exactly as it was passed in.
TEST(PIIDetectorNames, AnalyzeColumnLowercasesTheNameButKeepsItInTheRule) {
    const ColumnRule rule = analyzeColumn("Customer_EMAIL", {});
    EXPECT_EQ(rule.columnName, "Customer_EMAIL");
    EXPECT_EQ(rule.detectedCategory, PIICategory::email);
    EXPECT_EQ(rule.confidence, DetectionConfidence::high);
    EXPECT_EQ(rule.strategy, ScrubStrategy::deterministicEmail);
    EXPECT_TRUE(rule.isEnabled);

    const ColumnRule low = analyzeColumn("NAME", {});
    EXPECT_EQ(low.detectedCategory, PIICategory::fullName);
    EXPECT_EQ(low.confidence, DetectionConfidence::low);
    EXPECT_EQ(low.strategy, ScrubStrategy::fullName);
    // Low confidence does not switch a rule off by itself. A name match is enabled at every level,
    // unlike the low-confidence result for JSON without paths further down, which stays disabled.
    EXPECT_TRUE(low.isEnabled);

    const ColumnRule medium = analyzeColumn("Address_ID", {});
    EXPECT_EQ(medium.detectedCategory, PIICategory::address);
    EXPECT_EQ(medium.confidence, DetectionConfidence::medium);
    EXPECT_EQ(medium.strategy, ScrubStrategy::address);
}

// MARK: analyzeColumn

TEST(PIIDetectorAnalyze, NoSamplesAndNoNameRule) {
    // The result when nothing is found: category none, manual confidence, values kept as they are
    // and the rule disabled. Later tests recognise "no decision" by the manual confidence.
    const ColumnRule rule = analyzeColumn("notes", {});
    EXPECT_EQ(rule.columnName, "notes");
    EXPECT_EQ(rule.detectedCategory, PIICategory::none);
    EXPECT_EQ(rule.confidence, DetectionConfidence::manual);
    EXPECT_EQ(rule.strategy, ScrubStrategy::keepAsIs);
    EXPECT_FALSE(rule.isEnabled);
    // Null preservation is on even in a disabled rule; the next test expects the same for an
    // enabled one.
    EXPECT_TRUE(rule.preserveNull);
    EXPECT_TRUE(rule.sampleValues.empty());
    EXPECT_TRUE(rule.jsonPaths.empty());
}

TEST(PIIDetectorAnalyze, SamplesAreTrimmedAndEmptiesDropped) {
    // "contact" matches no name rule, so the category can only come from the samples. After
    // cleaning, two of two are e-mail addresses. Without trimming, the blanks around the first
    // would spoil the match, since an address must fill the whole value.
    const ColumnRule rule = analyzeColumn("contact", {"  alice@example.com \n", "", "bob@example.org"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::email);
    EXPECT_EQ(rule.confidence, DetectionConfidence::high);
    EXPECT_EQ(rule.strategy, ScrubStrategy::deterministicEmail);
    EXPECT_TRUE(rule.isEnabled);
    EXPECT_TRUE(rule.preserveNull);
    EXPECT_EQ(rule.sampleValues, (std::vector<std::string>{"alice@example.com", "bob@example.org"}));
}

TEST(PIIDetectorAnalyze, UnicodeWhiteSpaceIsTrimmedAndBlankSamplesVanish) {
    // Trimming covers Unicode white space such as the no-break space, the ideographic space and
    // the line separator, not just ASCII. Empty samples are dropped after trimming, so the two
    // made only of white space vanish as well and just the two addresses remain.
    const ColumnRule rule =
        analyzeColumn("contact", {"\u00A0\u3000carol@example.com\u2028", " \t\r\n", "\u2003", "dave@example.net"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::email);
    EXPECT_EQ(rule.sampleValues, (std::vector<std::string>{"carol@example.com", "dave@example.net"}));
}

TEST(PIIDetectorAnalyze, SampleValuesHoldTheFirstFiveCleanedSamples) {
    // The limit of five applies after cleaning: the empty second sample takes up no place, so "e",
    // the sixth sample passed in, is still kept while "f" and "g" are not.
    const ColumnRule rule = analyzeColumn("notes", {" a ", "", "b", "c", "d", "e", "f", "g"});
    EXPECT_EQ(rule.sampleValues, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(PIIDetectorAnalyze, VoteBelowThresholdLeavesTheDecisionToTheName) {
    // Seven plain words and three addresses make ten samples. The same list is used with two names
    // to show that a vote below the threshold leaves no trace in the result.
    std::vector<std::string> samples = repeated("plain", 7);
    for (int i = 0; i < 3; ++i) samples.push_back("person" + std::to_string(i) + "@example.com");
    // 3 of 10 = 0.3: below 0.35.
    const ColumnRule byName = analyzeColumn("contact", samples);
    EXPECT_EQ(byName.detectedCategory, PIICategory::none);
    EXPECT_EQ(byName.confidence, DetectionConfidence::manual);
    EXPECT_FALSE(byName.isEnabled);
    // E-mail has 0.3 of the vote and is ignored, so the name "phone" decides alone.
    const ColumnRule named = analyzeColumn("phone", samples);
    EXPECT_EQ(named.detectedCategory, PIICategory::phone);

    // 4 of 10 = 0.4.
    samples.erase(samples.begin());
    // One plain word was removed and one address is added, so the list keeps ten samples and the
    // share rises to 0.4. The vote now beats the name: a column called "phone" becomes an e-mail
    // column.
    samples.push_back("person3@example.com");
    const ColumnRule byValue = analyzeColumn("phone", samples);
    EXPECT_EQ(byValue.detectedCategory, PIICategory::email);
    EXPECT_EQ(byValue.confidence, DetectionConfidence::high);
    EXPECT_EQ(byValue.strategy, ScrubStrategy::deterministicEmail);
    EXPECT_TRUE(byValue.isEnabled);
}

TEST(PIIDetectorAnalyze, ExactThresholdShareCounts) {
    // 7 of 20 = 0.35 exactly.
    std::vector<std::string> samples = repeated("word", 13);
    for (int i = 0; i < 7; ++i) samples.push_back("10.0.0." + std::to_string(i));
    EXPECT_EQ(analyzeColumn("notes", samples).detectedCategory, PIICategory::ipv4);
    // Taking one address away also shrinks the total, so the share is 6/19, about 0.316, and no
    // longer enough.
    samples.pop_back();  // 6 of 19
    EXPECT_EQ(analyzeColumn("notes", samples).detectedCategory, PIICategory::none);
}

TEST(PIIDetectorAnalyze, VoteLooksAtTheFirstFiftySamplesOnly) {
    std::vector<std::string> samples;
    for (int i = 0; i < 50; ++i) {
        // Two in every five samples are addresses, which spreads 20 of them evenly over the first
        // 50.
        samples.push_back(i % 5 < 2 ? "u" + std::to_string(i) + "@example.com" : "word" + std::to_string(i));
    }
    // Seventy more plain words would press the share down to 20/120, about 0.17, if they were
    // counted.
    for (int i = 0; i < 70; ++i) samples.push_back("word");
    ASSERT_EQ(samples.size(), 120U);
    // 20 e-mail addresses among the first 50: 20/50 = 0.4, not 20/120.
    EXPECT_EQ(analyzeColumn("notes", samples).detectedCategory, PIICategory::email);

    // 17 of the first 50 (0.34) with e-mail addresses only after them: not e-mail.
    std::vector<std::string> late = repeated("word", 33);
    for (int i = 0; i < 17; ++i) late.push_back("u" + std::to_string(i) + "@example.com");
    // Counting all 120 samples would give 87 addresses, a share of 0.725, and e-mail would win
    // easily. Only the limit of fifty keeps the result at none.
    for (int i = 0; i < 70; ++i) late.push_back("v" + std::to_string(i) + "@example.com");
    EXPECT_EQ(analyzeColumn("notes", late).detectedCategory, PIICategory::none);
}

// More than one category can reach the threshold, so reaching it is not enough to win. In the
// first list phone has 3/5 = 0.6 and e-mail 2/5 = 0.4, and both lie above 0.35.
TEST(PIIDetectorAnalyze, VoteWinnerNeedsStrictlyMoreVotesAndTiesGoToTheEarlierCategory) {
    // Two e-mail addresses, three phone numbers: phone wins.
    const ColumnRule phone = analyzeColumn(
        "notes", {"a@example.com", "555-123-4567", "b@example.com", "555-123-4568", "555-123-4569"});
    EXPECT_EQ(phone.detectedCategory, PIICategory::phone);
    EXPECT_EQ(phone.strategy, ScrubStrategy::phone);
    // A tie (left to the implementer): the category table's order decides, e-mail before phone.
    const ColumnRule tie = analyzeColumn("notes", {"555-123-4567", "a@example.com", "555-123-4568", "b@example.com"});
    // Both categories have two of four votes. The list begins with a phone number, so a detector
    // that favoured the category seen first would answer phone here.
    EXPECT_EQ(tie.detectedCategory, PIICategory::email);
}

// Unix times and numeric ids look like ten-digit phone numbers; only samples with a "+",
// separator or parentheses vote phone. The name still rules a phone column of bare digits.
TEST(PIIDetectorAnalyze, BareDigitRunsDoNotVotePhone) {
    // The name is part of each row because the same bare digits give no category under
    // "created_at" but a phone column under "phone".
    struct Case {
        const char* name;
        std::vector<std::string> samples;
        PIICategory category;
    };
    // In the row with "5551234567" and "555.123.4567" only the second votes, and one of two is
    // 0.5, which is enough. The bare number still counts in the total. The third "order_ref"
    // sample is ten Arabic-Indic digits, which are treated as a bare run just like ASCII ones.
    const Case cases[] = {
        {"created_at", {"1700003600", "1700007200", "1700010800"}, PIICategory::none},
        {"order_ref", {"5551234567", "4155550199", "\u0665\u0665\u0665\u0661\u0662\u0663\u0664\u0665\u0666\u0667"}, PIICategory::none},
        {"contact", {"555-123-4567", "(415) 555-0199", "+1 555 123 4567"}, PIICategory::phone},
        {"contact", {"5551234567", "555.123.4567"}, PIICategory::phone},
        {"phone", {"5551234567", "4155550199"}, PIICategory::phone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples.front());
        const ColumnRule rule = analyzeColumn(c.name, c.samples);
        EXPECT_EQ(rule.detectedCategory, c.category);
        // In these rows a rule is enabled exactly when a category was found, whether by vote or by
        // name.
        EXPECT_EQ(rule.isEnabled, c.category != PIICategory::none);
    }
    // The single-value test, which the leak scan uses, still reads a digit run as a phone number.
    EXPECT_EQ(detectValueCategory("1700003600"), PIICategory::phone);
}

TEST(PIIDetectorAnalyze, SecretTokenVoteUsesItsDefaultStrategy) {
    // Three differently shaped secrets must add up to one category. Counted apart, each shape
    // would have 1/3, about 0.33, and miss the 0.35 threshold.
    const ColumnRule rule = analyzeColumn("blob", {paymentKey("sk", "live"), cloudKeyId(), webToken()});
    EXPECT_EQ(rule.detectedCategory, PIICategory::secretToken);
    EXPECT_EQ(rule.strategy, ScrubStrategy::hmacHash);
    EXPECT_TRUE(rule.isEnabled);
}

// MARK: JSON

TEST(PIIDetectorJSON, DiscoversPathsOfSensitiveTextValues) {
    const std::string doc1 = R"({"user": {"email": "a@example.com"}, "tags": ["x"]})";
    const std::string doc2 = R"({"items": [{"phone": "+1 555 123 4567"}]})";
    // A path is "$" followed by the object keys down to the text value, joined by dots. The "tags"
    // array adds nothing, because its text element has no key of its own.
    EXPECT_EQ(discoverSensitiveJSONPaths({doc1}), (std::vector<std::string>{"$.user.email"}));
    // Arrays leave no mark in the path: there is no index or wildcard after "items", so the path
    // stands for the elements of the array in general.
    EXPECT_EQ(discoverSensitiveJSONPaths({doc2}), (std::vector<std::string>{"$.items.phone"}));
    // The paths of all documents are merged and repeats removed, so passing doc1 twice gives its
    // path once.
    EXPECT_EQ(discoverSensitiveJSONPaths({doc2, doc1, doc1}),
              (std::vector<std::string>{"$.items.phone", "$.user.email"}));
}

TEST(PIIDetectorJSON, KeysOrValuesMakeAPath) {
    // Sensitive key with an innocent value; innocent key with a detected value; neither.
    const std::string doc = R"({"Display_Name": "Ann", "contact": "ann@example.com", "note": "hello",
                                "meta": {"ip": "n/a", "ref": "123-45-6789"}})";
    // Keys are compared in lower case but written into the path as they stand, so "Display_Name"
    // keeps its capitals. "$.contact" and "$.meta.ref" come from their values, the other two from
    // their keys. Capital "D" sorts before "c".
    EXPECT_EQ(discoverSensitiveJSONPaths({doc}),
              (std::vector<std::string>{"$.Display_Name", "$.contact", "$.meta.ip", "$.meta.ref"}));
}

// A sensitive key is not enough by itself: the value directly under it must be text. Numbers,
// nulls, booleans, objects and arrays give no path, and neither does a text that sits directly in
// an array, even when it is an e-mail address.
TEST(PIIDetectorJSON, OnlyTextValuesUnderObjectKeysArePaths) {
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"({"emails": ["a@example.com"]})"}).empty());
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"({"ssn_count": 5})"}).empty());
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"({"email": null, "phone": true, "card": {}})"}).empty());
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"(["a@example.com"])"}).empty());
    // An empty array has no first element to walk into, which must simply end that branch.
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"({"items": []})"}).empty());
}

TEST(PIIDetectorJSON, ArraysWalkOnlyTheirFirstElementWithTheSamePrefix) {
    // "$.phone" is absent because only the first element is visited. An array at the top level
    // adds nothing to the path, so the result starts at the key inside the element.
    EXPECT_EQ(discoverSensitiveJSONPaths({R"([{"email": "x"}, {"phone": "y"}])"}),
              (std::vector<std::string>{"$.email"}));
    // Two nested arrays are passed through without changing the prefix. The value "t" is harmless,
    // so it is the key "token" that makes the path.
    EXPECT_EQ(discoverSensitiveJSONPaths({R"({"a": [[{"token": "t"}]]})"}), (std::vector<std::string>{"$.a.token"}));
}

TEST(PIIDetectorJSON, UnparsableTextsAndBareScalarsAreSkipped) {
    // The first text lacks its closing brace and is no JSON at all. The second is valid JSON and
    // even an e-mail address, but it is a bare string without a key, so there is no path to
    // report.
    EXPECT_TRUE(discoverSensitiveJSONPaths({R"({"email": "a@example.com")", R"("a@example.com")", "42", ""})
                    .empty());
    // A text that cannot be parsed is passed over and does not end the scan of those after it.
    EXPECT_EQ(discoverSensitiveJSONPaths({"{not json}", R"({"email": "e"})"}), (std::vector<std::string>{"$.email"}));
}

TEST(PIIDetectorJSON, AtMostFifteenDocumentsAreRead) {
    // Fifteen harmless documents use up the whole limit, so the sixteenth, the only one with a
    // sensitive key, is not read.
    std::vector<std::string> texts = repeated(R"({"a": 1})", 15);
    texts.push_back(R"({"email": "e"})");
    EXPECT_TRUE(discoverSensitiveJSONPaths(texts).empty());
    // Dropping one harmless document moves the sensitive one to fifteenth place, just inside the
    // limit.
    texts.erase(texts.begin());
    EXPECT_EQ(discoverSensitiveJSONPaths(texts), (std::vector<std::string>{"$.email"}));
}

TEST(PIIDetectorJSON, PathsAreSortedByCodePointAndKeysAreNotEscaped) {
    // Capital "B" (0x42) sorts before "b" (0x62), and "e" (0x65) before "Ü" (0xDC), which rules
    // out locale-aware or case-blind sorting. The key "z.email" contains a dot that goes into the
    // path unchanged, so its path reads the same as one from an "email" key inside a "z" object.
    const std::string doc = R"({"z.email": "1", "b": {"Ünïcode_name": "x", "email": "y"}, "B_email": "z"})";
    EXPECT_EQ(discoverSensitiveJSONPaths({doc}),
              (std::vector<std::string>{"$.B_email", "$.b.email", "$.b.Ünïcode_name", "$.z.email"}));
}

TEST(PIIDetectorJSON, DeeplyNestedDocumentsDoNotExhaustTheStack) {
    // Builds 20,000 objects inside one another around a small document. Parsing, walking or
    // freeing this with one function call per level could use up the stack, so a change to
    // recursion in the detector is likely to show here as a crash rather than a failed check.
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += R"({"k":)";
    deep += R"({"email": "e"})";
    for (int i = 0; i < 20000; ++i) deep += "}";
    const auto paths = discoverSensitiveJSONPaths({deep});
    // The size must be asserted first, because front() on an empty vector is undefined.
    ASSERT_EQ(paths.size(), 1U);
    EXPECT_TRUE(paths.front().ends_with(".k.k.email"));
}

TEST(PIIDetectorAnalyze, JSONColumnWithSensitivePaths) {
    // The first sample has blanks around its braces, so it looks like JSON only after trimming.
    // Both samples contain the same sensitive path, which must appear once in the rule.
    const std::vector<std::string> samples = {
        R"( {"user": {"email": "a@example.com"}, "tags": ["x"]} )",
        R"({"user": {"email": "b@example.com"}, "tags": []})",
    };
    const ColumnRule rule = analyzeColumn("profile", samples);
    EXPECT_EQ(rule.detectedCategory, PIICategory::jsonb);
    EXPECT_EQ(rule.confidence, DetectionConfidence::high);
    EXPECT_EQ(rule.strategy, ScrubStrategy::jsonbPathScrub);
    EXPECT_EQ(rule.jsonPaths, (std::vector<std::string>{"$.user.email"}));
    EXPECT_TRUE(rule.isEnabled);
    // The stored sample is the trimmed text, with the white space inside the JSON left alone.
    EXPECT_EQ(rule.sampleValues.front(), R"({"user": {"email": "a@example.com"}, "tags": ["x"]})");
}

TEST(PIIDetectorAnalyze, ExactlyHalfJSONShapedCounts) {
    // Two of four samples look like JSON, which is just enough. One is an object and the other an
    // array at the top level, and their paths are merged and sorted, so "$.email" comes first
    // although "phone" was read first.
    const ColumnRule rule =
        analyzeColumn("notes", {R"({"phone": "n/a"})", "plain", R"([{"email": "x"}])", "words"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::jsonb);
    EXPECT_EQ(rule.jsonPaths, (std::vector<std::string>{"$.email", "$.phone"}));

    // Below half: the JSON test does not run, and nothing else matches.
    const ColumnRule below = analyzeColumn("notes", {R"({"phone": "n/a"})", "plain", "more", "words"});
    EXPECT_EQ(below.detectedCategory, PIICategory::none);
    EXPECT_EQ(below.confidence, DetectionConfidence::manual);
}

TEST(PIIDetectorAnalyze, JSONNameWordsKeepPathlessJSONAsIs) {
    // The addresses sit directly in an array, so all four samples look like JSON but yield no
    // path. The outcome then depends on whether the column name holds one of the JSON words.
    const std::vector<std::string> samples = repeated(R"({"emails": ["a@example.com"]})", 4);
    const ColumnRule rule = analyzeColumn("payload", samples);
    EXPECT_EQ(rule.detectedCategory, PIICategory::none);
    // Low instead of manual confidence is the only field checked here that sets this result apart
    // from a column where nothing was found. The loop below relies on it to tell that the name
    // word was recognised.
    EXPECT_EQ(rule.confidence, DetectionConfidence::low);
    EXPECT_EQ(rule.strategy, ScrubStrategy::keepAsIs);
    EXPECT_FALSE(rule.isEnabled);
    EXPECT_TRUE(rule.jsonPaths.empty());
    for (const char* name : {"user_json", "Metadata", "event_props", "properties", "raw_data"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(analyzeColumn(name, samples).confidence, DetectionConfidence::low);
    }
    // Without one of the six words the column goes on to the vote and the name rules.
    const ColumnRule named = analyzeColumn("customer_email", samples);
    EXPECT_EQ(named.detectedCategory, PIICategory::email);
    EXPECT_EQ(named.confidence, DetectionConfidence::high);
}

TEST(PIIDetectorAnalyze, PathlessJSONWithoutNameWordVotesOverAllCleanedSamples) {
    // Half JSON-shaped without paths; the two e-mail addresses are 2 of 4 = 0.5 of the vote.
    const ColumnRule rule = analyzeColumn("notes", {R"(["x"])", "a@example.com", R"(["y"])", "b@example.com"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::email);
    EXPECT_EQ(rule.confidence, DetectionConfidence::high);
}

TEST(PIIDetectorAnalyze, JSONShapeNeedsMatchingOuterCharacters) {
    // "{...]" and "[...}" are not JSON-shaped; a brace carrying a combining mark is not a brace.
    const ColumnRule rule = analyzeColumn("payload", {R"({"a": 1])", R"(["a"})", "{\u0301}", "x"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::none);
    // "payload" is a JSON name word, so confidence would be low if at least half of the samples
    // passed as JSON. Manual shows that fewer than two of the four did.
    EXPECT_EQ(rule.confidence, DetectionConfidence::manual);
}

// MARK: Values

TEST(PIIDetectorValues, CategoriesOfSingleValues) {
    const std::pair<std::string, PIICategory> cases[] = {
        {"alice@example.com", PIICategory::email},
        {"first.last+tag@sub.example.co.uk", PIICategory::email},
        {"Contact me at alice@example.com please", PIICategory::none},
        {"alice@example", PIICategory::none},
        {webToken(), PIICategory::secretToken},
        {paymentKey("sk", "live"), PIICategory::secretToken},
        {paymentKey("pk", "test"), PIICategory::secretToken},
        {paymentKey("rk", "live"), PIICategory::secretToken},
        {"the key " + paymentKey("sk", "test") + " leaked.", PIICategory::secretToken},
        {"x" + paymentKey("sk", "live"), PIICategory::none},
        {std::string("sk_") + "live_" + "short", PIICategory::none},
        {"id=" + cloudKeyId() + ";", PIICategory::secretToken},
        {cloudKeyId() + "X", PIICategory::none},
        {"123-45-6789", PIICategory::ssn},
        {"123-456-789", PIICategory::none},
        {"192.168.1.1", PIICategory::ipv4},
        {"0.0.0.0", PIICategory::ipv4},
        {"256.1.1.1", PIICategory::none},
        {"01.2.3.4", PIICategory::none},
        {"4242 4242 4242 4242", PIICategory::creditCard},
        {"555.123.4567", PIICategory::phone},
        {"(555) 123-4567", PIICategory::phone},
        {"+44 20 7946 0958", PIICategory::none},
        {"+1 555 123 4567", PIICategory::phone},
        {"5551234567", PIICategory::phone},
        {"555-1234", PIICategory::none},
        {"hello", PIICategory::none},
        {"", PIICategory::none},
    };
    for (const auto& [value, category] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(detectValueCategory(value), category);
    }
}

TEST(PIIDetectorValues, ValuesAreUsedAsGivenWithICUFinalDollar) {
    EXPECT_EQ(detectValueCategory("123-45-6789\n"), PIICategory::ssn);  // "$" before one final line break
    // A carriage return and line feed together count as one line break, so the pair is still
    // tolerated at the end.
    EXPECT_EQ(detectValueCategory("a@example.com\r\n"), PIICategory::email);
    // Only one final break is allowed for; with two, the first is left over after the last digit
    // and the match fails.
    EXPECT_EQ(detectValueCategory("123-45-6789\n\n"), PIICategory::none);
    EXPECT_EQ(detectValueCategory(" 123-45-6789"), PIICategory::none);  // not trimmed
}

// The card test below treats such digits differently: it lets them through its character check but
// does not count them.
TEST(PIIDetectorValues, UnicodeDigitsCountForDigitPatterns) {
    // "\d" is any decimal digit, as in ICU: Arabic-Indic digits make an SSN shape.
    EXPECT_EQ(detectValueCategory("\u0661\u0662\u0663-\u0664\u0665-\u0666\u0667\u0668\u0669"), PIICategory::ssn);
}

TEST(PIIDetectorValues, ICUWordBoundariesAroundKeys) {
    // ICU does not end a word before a combining mark or a format character, and a
    // superscript digit is not a word character.
    EXPECT_EQ(detectValueCategory(cloudKeyId() + "\u0301"), PIICategory::none);
    // The zero-width space is a format character, so the word does not end there and the key is
    // not found, although nothing visible follows it.
    EXPECT_EQ(detectValueCategory(paymentKey("sk", "live") + "\u200B"), PIICategory::none);
    EXPECT_EQ(detectValueCategory("\u00B2" + paymentKey("sk", "live")), PIICategory::secretToken);
    EXPECT_EQ(detectValueCategory("\r\n" + cloudKeyId()), PIICategory::secretToken);
    // The combining mark belongs to the colon before it, which is no word character, so the key
    // still starts at a boundary.
    EXPECT_EQ(detectValueCategory("key:\u0301" + cloudKeyId()), PIICategory::secretToken);
    // An accented letter is a word character like an ASCII one, so the key counts as the middle of
    // a longer word.
    EXPECT_EQ(detectValueCategory("\u00E9" + cloudKeyId()), PIICategory::none);
}

TEST(PIIDetectorValues, InvalidUTF8NeverCrashes) {
    // Some literals are split because a hex escape takes in every hex digit that follows, so
    // "\xAF" directly before "123" would swallow the digits. The text with the zero byte is given
    // its length, as it would otherwise end at that byte.
    const std::string invalid[] = {
        "\xFF\xFE", "abc\xC3", "\xED\xA0\x80", "a@example.com\x80", "\xC0\xAF" "123-45-6789", std::string("\0\xFF", 2),
        "4242\xFF" "4242 4242 4242",
    };
    for (const std::string& value : invalid) {
        EXPECT_EQ(detectValueCategory(value), PIICategory::none);
        EXPECT_FALSE(isLikelyCreditCard(value));
        EXPECT_FALSE(isSensitiveJSONKey(value));
    }
    // The replacement character stands in for the invalid bytes.
    EXPECT_EQ(detectValueCategory(paymentKey("sk", "live") + " \xFF"), PIICategory::secretToken);
    // Key words are searched as substrings, so a replaced byte in front of "EMAIL" does not hide
    // it.
    EXPECT_TRUE(isSensitiveJSONKey("\xFF" "EMAIL"));
}

// MARK: Cards

TEST(PIIDetectorCards, LikelyCards) {
    // The Luhn sum doubles every second digit from the right. Here each 4 becomes 8, each pair 8 +
    // 2 gives 10, and eight pairs give 80, which is divisible by 10.
    EXPECT_TRUE(isLikelyCreditCard("4242424242424242"));
    EXPECT_TRUE(isLikelyCreditCard("4242 4242 4242 4242"));
    EXPECT_TRUE(isLikelyCreditCard("4242-4242-4242-4242"));
    // Separators need not form groups of four: they may lead, trail or be repeated, since only the
    // digits are counted and summed.
    EXPECT_TRUE(isLikelyCreditCard(" 4242--4242  4242-4242 "));
    EXPECT_TRUE(isLikelyCreditCard("4000056655665556"));
    EXPECT_TRUE(isLikelyCreditCard("378282246310005"));      // 15 digits
    EXPECT_TRUE(isLikelyCreditCard("4222222222222"));        // 13 digits
    EXPECT_TRUE(isLikelyCreditCard("6250941006528599"));
    // Nineteen digits is the longest length accepted. The leading zeros add nothing to the Luhn
    // sum, so it stays at 80.
    EXPECT_TRUE(isLikelyCreditCard("0004242424242424242"));  // 19 digits, Luhn-valid
}

TEST(PIIDetectorCards, UnlikelyCards) {
    EXPECT_FALSE(isLikelyCreditCard("4242/4242/4242/4242"));
    EXPECT_FALSE(isLikelyCreditCard("4242.4242.4242.4242"));
    EXPECT_FALSE(isLikelyCreditCard("424242424242"));          // 12 digits (and Luhn-valid)
    // The four extra zeros leave the Luhn sum at 80, so the length alone rejects this number, as
    // it does the 12-digit one above.
    EXPECT_FALSE(isLikelyCreditCard("42424242424242420000"));  // 20 digits
    // The last digit is one less than in the valid number, so the sum is 79.
    EXPECT_FALSE(isLikelyCreditCard("4242424242424241"));      // Luhn fails
    // Of all white space only the plain blank may separate digits; a tab here and a no-break space
    // in the next line make the value no card.
    EXPECT_FALSE(isLikelyCreditCard("4242\t4242 4242 4242"));
    EXPECT_FALSE(isLikelyCreditCard("4242\u00A04242 4242 4242"));
    EXPECT_FALSE(isLikelyCreditCard(""));
    EXPECT_FALSE(isLikelyCreditCard("-- --"));
}

TEST(PIIDetectorCards, OtherNumericCharactersAreAllowedButDoNotCount) {
    // An Arabic-Indic digit passes the character test but is not one of the counted digits.
    EXPECT_TRUE(isLikelyCreditCard("4242424242424242\u0661"));
    EXPECT_FALSE(isLikelyCreditCard("424242424242\u0664"));  // 12 counted digits
    EXPECT_TRUE(isLikelyCreditCard("\u00BD4242 4242 4242 4242"));  // a vulgar fraction is numeric
    // All fourteen characters pass the character check, yet none is counted, so the length is
    // zero. Counting them would give fourteen digits with a Luhn sum of 70, and the value would
    // pass as a card.
    EXPECT_FALSE(isLikelyCreditCard("\u0664\u0662\u0664\u0662\u0664\u0662\u0664\u0662\u0664\u0662\u0664\u0662\u0664\u0662"));
    // A digit carrying a combining mark is one numeric character that is not a digit.
    EXPECT_TRUE(isLikelyCreditCard("4242424242424242" "5\u20E3"));
    // A blank or hyphen carrying a combining mark is neither a blank nor a hyphen.
    EXPECT_FALSE(isLikelyCreditCard("4242 \u0301" "4242 4242 4242"));
    EXPECT_FALSE(isLikelyCreditCard("4242-\u0301" "4242-4242-4242"));
    // A single letter anywhere rejects the value, even with a valid number next to it; the card
    // test does not search inside text.
    EXPECT_FALSE(isLikelyCreditCard("x4242424242424242"));
}

TEST(PIIDetectorCards, CardColumnVote) {
    // Numbers with blanks and with hyphens vote for the same category, giving two of two. The
    // second has a Luhn sum of 60.
    const ColumnRule rule = analyzeColumn("notes", {"4242 4242 4242 4242", "5555-5555-5555-4444"});
    EXPECT_EQ(rule.detectedCategory, PIICategory::creditCard);
    EXPECT_EQ(rule.strategy, ScrubStrategy::creditCard);
}

// MARK: JSON keys

TEST(PIIDetectorKeys, SensitiveKeysBySubstringOfTheLowercasedKey) {
    // JSON keys are judged more broadly than column names: "zip" is sensitive here because it
    // contains "ip", while the column name "zip" matches no rule. In the last key the full-width
    // letters do not match, and the ASCII "email" at its end does.
    for (const char* key : {"email", "UserEmail", "PHONE_NUMBER", "mobile", "ssn", "cardNo", "accessToken", "Secret",
                            "api_key", "APIKEY", "jwt", "password", "ip", "zip", "address", "first_name", "dob",
                            "birthDate", "ＥＭＡＩＬ_not_ascii_email"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(isSensitiveJSONKey(key));
    }
    // The words are matched literally, so a hyphen breaks them: "e-mail" and "api-key" are not
    // sensitive, whereas "api_key" and "APIKEY" are.
    for (const char* key : {"id", "created_at", "tags", "count", "", "nom", "e-mail", "api-key", "toke"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(isSensitiveJSONKey(key));
    }
    // Full Unicode lowercasing: the Kelvin sign lowercases to "k".
    EXPECT_TRUE(isSensitiveJSONKey("API_\u212AEY"));
    // Letters outside ASCII elsewhere in the key do not get in the way of the ASCII word "name".
    EXPECT_TRUE(isSensitiveJSONKey("Ünïcode_NAME"));
    // A letter carrying a combining mark is another character.
    EXPECT_FALSE(isSensitiveJSONKey("i\u0307p"));
    EXPECT_FALSE(isSensitiveJSONKey("ip\u0301"));
}

// MARK: Strategies

TEST(PIIDetectorStrategies, DefaultAndPresetTables) {
    // One category with the strategy expected from the default table and from two presets. The
    // development preset has no column, since it must agree with the default.
    struct Row {
        PIICategory category;
        ScrubStrategy byDefault;
        ScrubStrategy llmSafe;
        ScrubStrategy strictGDPR;
    };
    using S = ScrubStrategy;
    // The llmSafe column departs from the defaults in three rows, card, SSN and secret token,
    // which become a constant. The strictGDPR column keeps the default only for IPv4, date, JSON,
    // generic PII and none.
    const Row rows[] = {
        {PIICategory::email, S::deterministicEmail, S::deterministicEmail, S::hmacHash},
        {PIICategory::fullName, S::fullName, S::fullName, S::constantRedact},
        {PIICategory::firstName, S::firstName, S::firstName, S::constantRedact},
        {PIICategory::lastName, S::lastName, S::lastName, S::constantRedact},
        {PIICategory::phone, S::phone, S::phone, S::nullify},
        {PIICategory::ipv4, S::ipv4, S::ipv4, S::ipv4},
        {PIICategory::creditCard, S::creditCard, S::constantRedact, S::nullify},
        {PIICategory::ssn, S::ssn, S::constantRedact, S::nullify},
        {PIICategory::address, S::address, S::address, S::nullify},
        {PIICategory::uuid, S::uuid, S::uuid, S::hmacHash},
        {PIICategory::date, S::dateShift, S::dateShift, S::dateShift},
        {PIICategory::jsonb, S::jsonbPathScrub, S::jsonbPathScrub, S::jsonbPathScrub},
        {PIICategory::secretToken, S::hmacHash, S::constantRedact, S::nullify},
        {PIICategory::genericPII, S::hmacHash, S::hmacHash, S::hmacHash},
        {PIICategory::none, S::keepAsIs, S::keepAsIs, S::keepAsIs},
    };
    // Ties the table to the number of categories, so adding a category to the enum fails here
    // until a row with its three strategies is added.
    ASSERT_EQ(std::size(rows), allCases<PIICategory>.size());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.category)));
        EXPECT_EQ(PIIDetector::defaultStrategy(row.category), row.byDefault);
        EXPECT_EQ(PIIDetector::strategy(row.category, ScrubPreset::devStaging), row.byDefault);
        EXPECT_EQ(PIIDetector::strategy(row.category, ScrubPreset::llmSafe), row.llmSafe);
        EXPECT_EQ(PIIDetector::strategy(row.category, ScrubPreset::strictGDPR), row.strictGDPR);
    }
}

// MARK: Concurrency

TEST(PIIDetectorConcurrency, ManyThreadsDetectAtOnce) {
    // The threads only count mismatches, and the test checks the total once at the end. The
    // counter is atomic because all eight threads may raise it at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    const std::string key = paymentKey("sk", "live");
    for (int t = 0; t < 8; ++t) {
        // The lambda captures the counter and the key by reference. Both are declared outside the
        // loop and outlive the threads, which are joined before the test ends; the key is only
        // read.
        threads.emplace_back([&] {
            // Four checks in each of 500 rounds on eight threads make 16,000 calls, mixing e-mail,
            // secret, phone and JSON detection so that different parts of the detector overlap.
            for (int i = 0; i < 500; ++i) {
                if (detectValueCategory("a" + std::to_string(i) + "@example.com") != PIICategory::email) ++failures;
                if (detectValueCategory("note " + key) != PIICategory::secretToken) ++failures;
                if (detectValueCategory("555.123.4567") != PIICategory::phone) ++failures;
                if (analyzeColumn("data", {R"({"user": {"email": "x@example.com"}})"}).detectedCategory !=
                    PIICategory::jsonb) {
                    ++failures;
                }
            }
        });
    }
    // Joining comes before the counter is read, so every increment is included. It is also
    // required because destroying a thread that is still joinable ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(PIIDetectorAnalyze, InvalidUTF8SamplesAndNamesAreDecodedWithReplacement) {
    // The name is split after the escape because "a" is a hex digit and would be taken into it.
    // The second sample is a bad byte between blanks: it becomes a replacement character, which is
    // not white space, so the sample is trimmed but not dropped.
    const ColumnRule rule = analyzeColumn("em\xFF" "ail", {"a@example.com", " \xC3 ", "{\"email\": \"\xFF\"}", "\xFF"});
    EXPECT_EQ(rule.columnName, "em\xFF" "ail");  // as given
    // The size is asserted before the elements are read by index.
    ASSERT_EQ(rule.sampleValues.size(), 4U);
    EXPECT_EQ(rule.sampleValues[1], "\uFFFD");
    EXPECT_EQ(rule.sampleValues[2], "{\"email\": \"\uFFFD\"}");
    EXPECT_EQ(rule.sampleValues[3], "\uFFFD");
    // One JSON-shaped sample of four: no JSON test; one e-mail vote of four: 0.25, so the name
    // decides, and "em\uFFFDail" holds none of the words.
    EXPECT_EQ(rule.detectedCategory, PIICategory::none);
    EXPECT_EQ(rule.confidence, DetectionConfidence::manual);

    // Both samples have the outer shape of JSON, so the JSON test runs. The second cannot be
    // parsed once its byte is replaced and is skipped; the first remains valid, because a
    // replacement character may stand inside a string.
    const ColumnRule json = analyzeColumn("x", {"{\"email\": \"\xFF\"}", "[\xFF]"});
    EXPECT_EQ(json.detectedCategory, PIICategory::jsonb);
    EXPECT_EQ(json.jsonPaths, (std::vector<std::string>{"$.email"}));
}

}  // namespace
}  // namespace veilbrook
