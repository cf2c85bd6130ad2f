/*
 * Pins down how DeterministicScrubber::scrubJSON rewrites a JSON document, comparing whole output
 * strings rather than parsed trees. A call takes the document text and a list of paths: paths with
 * at least one segment choose what is replaced, and without them a walk looks for sensitive texts
 * by itself. Expected fakes are computed with the same scrubber's methods, so the tests fix which
 * method a value reaches and how the result is serialized, not what a fake looks like. Input that
 * is no JSON object or array comes back as it was, while JSON nested too deeply throws.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Platform/Utf8.h"

namespace veilbrook {
namespace {

const std::string email = "jane.doe@corp.com";

class JSONPathScrubberTest : public ::testing::Test {
protected:
    // Adds the quotes and escapes nothing, so it builds valid JSON only for text without quotes,
    // backslashes or control characters.
    std::string quoted(const std::string& text) const { return "\"" + text + "\""; }

    DeterministicScrubber scrubber{"json-salt"};
};

// MARK: Paths

TEST_F(JSONPathScrubberTest, PathFakesOnlyItsValueAndWritesCompactSortedJSON) {
    const std::string document = R"({"user": {"plan": "pro", "email": ")" + email + R"("}, "id": 7})";
    // The input has "user" before "id" and "plan" before "email"; the output has both pairs
    // swapped and the blanks gone. A rewritten document is serialized anew with sorted keys, not
    // patched in place.
    EXPECT_EQ(scrubber.scrubJSON(document, {"$.user.email"}),
              R"({"id":7,"user":{"email":)" + quoted(scrubber.fakeEmail(email)) + R"(,"plan":"pro"}})");
}

TEST_F(JSONPathScrubberTest, SpellingsOfOnePathAreEquivalentAndArraysAreTransparent) {
    const std::string document = R"({"items": [{"phone": "555-0100"}, {"phone": "555-0199", "sku": 3}, "loose"]})";
    const std::string expected = R"({"items":[{"phone":)" + quoted(scrubber.fakePhone("555-0100")) + R"(},{"phone":)" +
                                 quoted(scrubber.fakePhone("555-0199")) + R"(,"sku":3},"loose"]})";
    // The spellings differ in the leading "$.", in "[*]" or "[]" after a segment, in outer blanks,
    // in doubled or trailing dots and in a "$" at the end. All of them must come down to the two
    // segments items and phone.
    for (const std::string path : {"$.items.phone", "$.items[*].phone", "items.phone", "$.items[].phone",
                                   "  $.items.phone\n", "$..items..phone.", "items.phone$"}) {
        EXPECT_EQ(scrubber.scrubJSON(document, {path}), expected) << path;
    }
    // Nested arrays are transparent too, also at the top level.
    EXPECT_EQ(scrubber.scrubJSON(R"([[{"ip": "10.0.0.1"}]])", {"$.ip"}),
              R"([[{"ip":)" + quoted(scrubber.fakeIPv4("10.0.0.1")) + "}]]");
}

TEST_F(JSONPathScrubberTest, LastSegmentReplacesWhateverItReachesExceptNull) {
    const std::string document =
        R"({"tags": ["a", "b"], "profile": {"email": "x@y.z"}, "age": 42, "vip": true, "note": null, "keep": 1})";
    // The array under "tags" becomes a single "[REDACTED]", not one for each element, and the
    // object under "profile" is replaced whole although it holds an address. Null stays null, so
    // an absent value does not turn into a present one.
    EXPECT_EQ(scrubber.scrubJSON(document, {"$.tags", "$.profile", "$.age", "$.vip", "$.note"}),
              R"({"age":"[REDACTED]","keep":1,"note":null,"profile":"[REDACTED]","tags":"[REDACTED]",)"
              R"("vip":"[REDACTED]"})");
    // A path cannot continue through a scalar; a missing key changes nothing but the form.
    EXPECT_EQ(scrubber.scrubJSON(R"({"b": "x", "a": {"c": 1}})", {"$.b.deeper", "$.missing", "$.a.c.d"}),
              R"({"a":{"c":1},"b":"x"})");
}

TEST_F(JSONPathScrubberTest, StarSegmentTakesEveryKey) {
    // "a" holds a text that no key rule matches, so it gets the hash with prefix "vb_". "b" holds
    // an object, which is replaced whole and not entered because the star is the last segment.
    EXPECT_EQ(scrubber.scrubJSON(R"({"a": "x", "b": {"c": 1}})", {"$.*"}),
              R"({"a":)" + quoted(scrubber.hmacHex("x", "vb_", 8)) + R"(,"b":"[REDACTED]"})");
    // Each value is faked under its own key.
    EXPECT_EQ(
        scrubber.scrubJSON(R"({"u": {"email": "q", "phone": "12"}, "v": {"phone": "34"}, "w": 5})", {"$.*.phone"}),
        R"({"u":{"email":"q","phone":)" + quoted(scrubber.fakePhone("12")) + R"(},"v":{"phone":)" +
            quoted(scrubber.fakePhone("34")) + R"(},"w":5})");
}

TEST_F(JSONPathScrubberTest, PathsApplyOneAfterAnotherToTheSameTree) {
    const std::string once = scrubber.hmacHex("x", "vb_", 8);
    // Both spellings name the same key and are not merged: the first pass turns "x" into once, the
    // second hashes once again. Repeating a path therefore changes the output.
    EXPECT_EQ(scrubber.scrubJSON(R"({"a": "x"})", {"$.a", "a"}),
              R"({"a":)" + quoted(scrubber.hmacHex(once, "vb_", 8)) + "}");
    // Once the object is redacted the longer path finds a text and stops there.
    EXPECT_EQ(scrubber.scrubJSON(R"({"p": {"email": "a@b.c"}})", {"$.p", "$.p.email"}), R"({"p":"[REDACTED]"})");
}

struct LeafCase {
    std::string key;
    std::string value;
    std::function<std::string(const DeterministicScrubber&, const std::string&)> fake;
};

TEST_F(JSONPathScrubberTest, LeafReplacementFollowsTheFirstMatchingKeyRule) {
    // These wrappers give the scrubber's methods one signature so that a table row can hold any of
    // them. tokenFake and hashFake both use hmacHex and differ only in the prefix.
    const auto emailFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeEmail(v); };
    const auto phoneFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakePhone(v); };
    const auto ssnFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeSSN(v); };
    const auto cardFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeCreditCard(v); };
    const auto ipFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeIPv4(v); };
    const auto tokenFake = [](const DeterministicScrubber& s, const std::string& v) {
        return s.hmacHex(v, "scrubbed_tok_", 8);
    };
    const auto addressFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeAddress(v); };
    const auto nameFake = [](const DeterministicScrubber& s, const std::string& v) { return s.fakeFullName(v); };
    const auto hashFake = [](const DeterministicScrubber& s, const std::string& v) { return s.hmacHex(v, "vb_", 8); };
    // Rules look for a substring of the lowercased key, and the first that fits wins: "ssn_card"
    // contains both "ssn" and "card" and gets the SSN fake. "hotel", "company" and "zip" match on
    // letters inside a word. Reordering the rules would change the fakes of such keys, which these
    // rows would show.
    const std::vector<LeafCase> cases{
        {"Contact_EMAIL", "nobody", emailFake},
        {"comment", "write to jane@corp.com please", emailFake},  // "@" beats every key rule
        {"ssn", "a@b", emailFake},
        {"mobile", "555 0100", phoneFake},
        {"hotel", "Grand", phoneFake},  // "tel"
        {"ssn_card", "123-45-6789", ssnFake},
        {"company", "ACME", cardFake},  // "pan"
        {"cc_number", "4111", cardFake},
        {"zip", "94105", ipFake},
        {"shipping_address", "1 Main St", ipFake},  // "ip" comes before "address"
        {"api_key", "sk_live_abc", tokenFake},
        {"refreshToken", "abc", tokenFake},
        {"password", "hunter2", tokenFake},
        {"street", "1 Main St", addressFake},
        {"home_address", "1 Main St", addressFake},
        {"username", "jdoe", nameFake},
        {"city", "Oslo", hashFake},
    };
    for (const LeafCase& c : cases) {
        const std::string document = "{" + quoted(c.key) + ":" + quoted(c.value) + "}";
        EXPECT_EQ(scrubber.scrubJSON(document, {"$." + c.key}),
                  "{" + quoted(c.key) + ":" + quoted(c.fake(scrubber, c.value)) + "}")
            << c.key;
    }
    // Keys are lowercased by full Unicode rules: the Kelvin sign becomes an ASCII "k".
    EXPECT_EQ(scrubber.scrubJSON("{\"API_\u212AEY\": \"x\"}", {"$.API_\u212AEY"}),
              "{\"API_\u212AEY\":" + quoted(scrubber.hmacHex("x", "scrubbed_tok_", 8)) + "}");
}

// MARK: Automatic walk

TEST_F(JSONPathScrubberTest, WithoutPathsOnlySensitiveTextsOutsideArraysAreFaked) {
    // The same address occurs twice: as the value of a key it is faked, as a bare element of
    // "emails" it stays. The automatic walk goes through arrays to reach objects but leaves the
    // arrays' own texts alone.
    EXPECT_EQ(scrubber.scrubJSON(
                  R"({"contact": {"email": ")" + email + R"("}, "emails": [")" + email + R"("], "count": 3})", {}),
              R"({"contact":{"email":)" + quoted(scrubber.fakeEmail(email)) + R"(},"count":3,"emails":[")" + email +
                  R"("]})");
    // The key is not sensitive but the value is; a sentence that holds an address is neither.
    EXPECT_EQ(scrubber.scrubJSON(R"({"owner": ")" + email + R"("})", {}),
              R"({"owner":)" + quoted(scrubber.fakeEmail(email)) + "}");
    // Without paths an address counts only when it is the whole value. Under an explicit path such
    // a sentence gets the email fake, as the key-rule table shows.
    EXPECT_EQ(scrubber.scrubJSON(R"({"comment": "mail jane@corp.com now"})", {}),
              R"({"comment":"mail jane@corp.com now"})");
    // Numbers, flags and nulls stay even under sensitive keys; objects in arrays are walked.
    EXPECT_EQ(
        scrubber.scrubJSON(R"({"phone": 5550100, "ip": null, "ssn": false, "users": [{"first_name": "Ann"}]})", {}),
        R"({"ip":null,"phone":5550100,"ssn":false,"users":[{"first_name":)" + quoted(scrubber.fakeFullName("Ann")) +
            "}]}");
    // Paths that name only the root leave the walk automatic.
    const std::string document = R"({"owner": ")" + email + R"(", "n": 1})";
    // None of these entries leaves a segment once normalized. Were they taken as real paths, they
    // would match nothing and the address under "owner" would go out unfaked.
    for (const std::vector<std::string>& paths :
         std::vector<std::vector<std::string>>{{"$"}, {"$."}, {" ", "$", "[*]"}}) {
        EXPECT_EQ(scrubber.scrubJSON(document, paths), scrubber.scrubJSON(document, {}));
    }
}

// MARK: What is not rewritten, and how the rest is written

TEST_F(JSONPathScrubberTest, ScalarsNonJSONAndBlankValuesComeBackUnchanged) {
    // Mixes JSON whose top level is a scalar with texts that do not parse: a missing brace, two
    // documents in a row, single quotes, a stray leading byte. The blanks around "x" must survive
    // too, so these values are returned and not serialized again.
    for (const std::string value : {R"("jane@corp.com")", "42", "true", "null", " \"x\" ", "jane", R"({"a": 1)",
                                    R"({"a": 1} {"b": 2})", "", "  \n", "{'a': 1}", "\xFF{\"a\":1}"}) {
        EXPECT_EQ(scrubber.scrubJSON(value, {}), value);
        EXPECT_EQ(scrubber.scrubJSON(value, {"$.a"}), value);
    }
}

TEST_F(JSONPathScrubberTest, WriterKeepsSlashesAndUTF8AndSortsKeysByCodePoint) {
    EXPECT_EQ(scrubber.scrubJSON("  {\"url\": \"https:\\/\\/x.test\\/a\", \"city\": \"Z\\u00fcrich \u6771\u4eac\"}\n",
                                 {"$.missing"}),
              "{\"city\":\"Z\u00fcrich \u6771\u4eac\",\"url\":\"https://x.test/a\"}");
    // By code point "B" (0x42) comes before "_" (0x5F), "a" (0x61) and "é" (0xE9); a case-blind or
    // locale-aware order would differ.
    EXPECT_EQ(scrubber.scrubJSON(R"({"b": 1, "a": 2, "B": 3, "aa": 4, "é": 5, "_": 6})", {}),
              R"({"B":3,"_":6,"a":2,"aa":4,"b":1,"é":5})");
    EXPECT_EQ(scrubber.scrubJSON(R"([{"b": [], "a": {}}])", {}), R"([{"a":{},"b":[]}])");
}

// Only ruled values change: every number keeps the text it was written with.
TEST_F(JSONPathScrubberTest, NumbersKeepTheirOriginalText) {
    // The members are already sorted and without blanks, so one string serves as input and as
    // expected output. A numeric type could alter these values: 1E+5 may change its spelling, -0
    // its sign, and -9223372036854775809 is one below the signed 64-bit minimum.
    const std::string numbers = R"("exp":1E+5,"huge":123456789012345678901234567890,"int":-0,)"
                                R"("list":[0.0,-1.5e-7,42],"neg":-9223372036854775809)";
    const std::string document = R"({"big":12345678901234567890.123456789,"cents":1.10,"email":"a@b.c",)" + numbers + "}";
    EXPECT_EQ(scrubber.scrubJSON(document, {"$.email"}),
              R"({"big":12345678901234567890.123456789,"cents":1.10,"email":)" + quoted(scrubber.fakeEmail("a@b.c")) +
                  "," + numbers + "}");
    EXPECT_EQ(scrubber.scrubJSON(R"({"b": 1.50, "a": {"x": 2.0e3, "email": "q@r.st"}})", {}),
              R"({"a":{"email":)" + quoted(scrubber.fakeEmail("q@r.st")) + R"(,"x":2.0e3},"b":1.50})");
    // A number at a ruled path is replaced like any other non-text leaf.
    EXPECT_EQ(scrubber.scrubJSON(R"({"n": 1.10, "m": 1.10})", {"$.n"}), R"({"m":1.10,"n":"[REDACTED]"})");
    // Digits inside texts and keys are not numbers.
    EXPECT_EQ(scrubber.scrubJSON(R"({"k1": "v-2 \" 3", "k2": 4.00})", {}), R"({"k1":"v-2 \" 3","k2":4.00})");
}

TEST_F(JSONPathScrubberTest, ControlCharactersAreEscapedAndEverythingElseWrittenAsItIs) {
    EXPECT_EQ(scrubber.scrubJSON("{\"t\": \"a\\u0001\\b\\f\\n\\r\\t\\\\\\\"\u007f\\u00e9\"}", {}),
              "{\"t\":\"a\\u0001\\b\\f\\n\\r\\t\\\\\\\"\u007f\u00e9\"}");
}

TEST_F(JSONPathScrubberTest, HostileInputNeverCrashes) {
    // Invalid UTF-8 inside a document reads as U+FFFD.
    const std::string result = scrubber.scrubJSON("{\"name\": \"Jo\xFF\", \"x\": \"\xC3\"}", {"$.name"});
    // The stray byte becomes U+FFFD before the name is faked, so the expected fake is that of the
    // repaired text. In "x" the lone lead byte 0xC3 turns into one U+FFFD and does not swallow the
    // closing quote.
    EXPECT_EQ(result, "{\"name\":" + quoted(scrubber.fakeFullName("Jo\uFFFD")) + ",\"x\":\"\uFFFD\"}");
    EXPECT_TRUE(utf8::isValid(result));

    // A document too deep to rewrite is refused, never handed back with its personal data; a
    // deep text that is not JSON is just not JSON.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(scrubber.scrubJSON(deep, {}), UnscrubbableValueError);
    const std::string deepObject = std::string(600, '[') + R"({"email": "a@b.c"})" + std::string(600, ']');
    EXPECT_THROW(scrubber.scrubJSON(deepObject, {"$.email"}), UnscrubbableValueError);
    const ColumnRule rule{.columnName = "doc", .strategy = ScrubStrategy::jsonbPathScrub, .isEnabled = true};
    EXPECT_THROW(scrubber.scrub(deepObject, rule), UnscrubbableValueError);
    const std::string deepNonJSON = std::string(600, '[') + "not json";
    EXPECT_EQ(scrubber.scrubJSON(deepNonJSON, {}), deepNonJSON);
    // 511 arrays around one object make 512 levels, which are still rewritten; the 601 levels of
    // deepObject are refused.
    const std::string atTheLimit = std::string(511, '[') + R"({"email": "a@b.c"})" + std::string(511, ']');
    EXPECT_EQ(scrubber.scrubJSON(atTheLimit, {"$.email"}),
              std::string(511, '[') + R"({"email":)" + quoted(scrubber.fakeEmail("a@b.c")) + "}" +
                  std::string(511, ']'));
    // Brackets inside texts do not count as nesting.
    const std::string bracketText = R"({"t": ")" + std::string(1000, '[') + R"(\"{"})";
    // The 1000 brackets exceed the depth accepted above, so they must not be counted. The escaped
    // quote before "{" does not end the text either; a count that took it for the end would leave
    // the string too early.
    EXPECT_EQ(scrubber.scrubJSON(bracketText, {"$.missing"}), R"({"t":")" + std::string(1000, '[') + R"(\"{"})");
    const std::string moderate = std::string(200, '[') + R"({"b": 1, "a": 2})" + std::string(200, ']');
    EXPECT_EQ(scrubber.scrubJSON(moderate, {}), std::string(200, '[') + R"({"a":2,"b":1})" + std::string(200, ']'));
}

}  // namespace
}  // namespace veilbrook
