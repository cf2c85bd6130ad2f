/*
 * Tests how single column values become fakes. A value is normalised, prefixed with a word such as
 * "email:" and run through a keyed HMAC-SHA256, and the digest bytes then pick names, digits or a
 * day shift. The expected results come from three sides: a separate OpenSSL computation, pinned
 * outputs, and patterns or ranges over many inputs. The later tests move from the single fakes to
 * scrub(), which adds the column rule with its enablement, NULL handling and strategy, and to the
 * fakes it remembers between calls. A fixed salt in the fixture keeps the results the same on
 * every run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Engines/DeterministicScrubber.h"
#include "Engines/PIIDetector.h"
#include "Platform/Utf8.h"
#include "ColumnRules.h"

namespace veilbrook {
namespace {

using ::testing::MatchesRegex;

// Every strategy that fakes one value on its own (no JSON, no constant).
const std::vector<ScrubStrategy> singleValueFakes{ScrubStrategy::deterministicEmail,
                                                  ScrubStrategy::fullName,
                                                  ScrubStrategy::firstName,
                                                  ScrubStrategy::lastName,
                                                  ScrubStrategy::phone,
                                                  ScrubStrategy::ipv4,
                                                  ScrubStrategy::creditCard,
                                                  ScrubStrategy::ssn,
                                                  ScrubStrategy::address,
                                                  ScrubStrategy::uuid,
                                                  ScrubStrategy::dateShift,
                                                  ScrubStrategy::hmacHash};

// Calls the strategy without a column rule and with no JSON paths. A NULL result becomes a visible
// text, so it can be compared and printed like the others.
std::string fake(const DeterministicScrubber& scrubber, ScrubStrategy strategy, std::string_view value) {
    return scrubber.scrubNonNull(value, strategy, {}).value_or("<NULL>");
}

// HMAC-SHA256 under SHA-256(salt), computed with OpenSSL's one-shot calls, independent of the scrubber.
Sha256Digest referenceDigest(std::string_view salt, std::string_view message) {
    std::array<unsigned char, 32> key{};
    unsigned int keyLength = 0;
    // Hashing the salt first gives a 32-byte key for a salt of any length, the empty one included.
    EVP_Digest(salt.data(), salt.size(), key.data(), &keyLength, EVP_sha256(), nullptr);
    Sha256Digest out{};
    unsigned int outLength = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), out.data(), &outLength);
    return out;
}

// Expects digits and nothing else, as other characters would be counted as numbers. For "59" the 9
// counts as it is and the 5 doubles to 10, less 9 is 1, so the sum is 10 and it passes.
bool passesLuhn(std::string_view digits) {
    int sum = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        int digit = *it - '0';
        if (doubled) {
            digit *= 2;
            if (digit > 9) digit -= 9;
        }
        sum += digit;
        doubled = !doubled;
    }
    return sum % 10 == 0;
}

// Keeps ASCII digits only. The bytes of multi-byte UTF-8 characters lie outside that range, so
// digits of other scripts drop out.
std::string digitsOf(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

// Reads fixed positions: year at 0, month at 5, day at 8. Whatever follows the tenth character is
// ignored, so a timestamp works too. An impossible date such as the 30th of February is reported
// as a failure, and the result counts in days, which lets callers subtract two dates.
std::chrono::sys_days parseISODate(const std::string& text) {
    using namespace std::chrono;
    const int y = std::stoi(text.substr(0, 4));
    const unsigned m = static_cast<unsigned>(std::stoi(text.substr(5, 2)));
    const unsigned d = static_cast<unsigned>(std::stoi(text.substr(8, 2)));
    const year_month_day date{year{y}, month{m}, day{d}};
    EXPECT_TRUE(date.ok()) << text;
    return sys_days{date};
}

// The inputs are distinct and the same on each run, so a test that expects every list entry to
// turn up cannot pass one day and fail the next.
std::vector<std::string> sampleInputs(std::size_t count) {
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < count; ++i) inputs.push_back("person" + std::to_string(i) + "@mail.example");
    return inputs;
}

class DeterministicScrubberTest : public ::testing::Test {
protected:
    // The reference digests below are computed with this same salt, so both have to be changed
    // together.
    DeterministicScrubber scrubber{"salt-a"};
};

// MARK: Determinism and keying

TEST_F(DeterministicScrubberTest, SameSaltGivesSameFakesAcrossScrubbersAndOtherSaltsDiffer) {
    // The salt is assembled at run time, so the two scrubbers share its content but not its
    // storage.
    const DeterministicScrubber twin{std::string("salt-") + "a"};
    const DeterministicScrubber other{"salt-b"};
    const std::vector<std::string> values{"jane@corp.com", "(415) 555-0199",      "2024-02-29",
                                          "10.1.2.3",      "4111 1111 1111 1111", "12 Main St"};
    for (ScrubStrategy strategy : singleValueFakes) {
        // One differing value is enough per strategy. Short lists can give the same fake under two
        // salts by chance, and for dateShift just one of the six values is a date while the others
        // come back unchanged.
        bool anyDiffers = false;
        for (const std::string& value : values) {
            EXPECT_EQ(fake(scrubber, strategy, value), fake(twin, strategy, value)) << id(strategy) << " " << value;
            anyDiffers = anyDiffers || fake(scrubber, strategy, value) != fake(other, strategy, value);
        }
        EXPECT_TRUE(anyDiffers) << id(strategy);
    }
}

TEST_F(DeterministicScrubberTest, KeyIsSha256OfTheSaltAndDigestsAreTheirHmac) {
    const DeterministicScrubber emptySalt{""};
    // as_const gives both pointers the same type, which the braced list needs.
    for (const DeterministicScrubber* s : {&std::as_const(scrubber), &emptySalt}) {
        // The prefix and the value are joined without a separator, so hmacHex of "abc" is the
        // digest of "hash:abc".
        const Sha256Digest expected = referenceDigest(s->salt(), "hash:abc");
        std::string hex = "vb_";
        for (std::size_t i = 0; i < 8; ++i) {
            constexpr char digits[] = "0123456789abcdef";
            // The high half of the byte comes first: 0xA7 is written as "a7". Eight bytes thus
            // make sixteen digits after the prefix.
            hex += digits[expected[i] >> 4];
            hex += digits[expected[i] & 0xF];
        }
        EXPECT_EQ(s->hmacHex("abc", "vb_", 8), hex);
        EXPECT_EQ(s->hmacBytes("email:", "x"), referenceDigest(s->salt(), "email:x"));
    }
    // Every message length around the one- and two-block edges of the padded inner hash.
    for (std::size_t length = 0; length <= 140; ++length) {
        // SHA-256 works on 64-byte blocks and its padding needs at least nine bytes. After the key
        // block, a message of 55 bytes still fits into one more block and one of 56 needs another;
        // the next such step is between 119 and 120. Lengths up to 140 cross both, with and
        // without the prefix.
        const std::string value(length, static_cast<char>('a' + length % 26));
        EXPECT_EQ(scrubber.hmacBytes("email:", value), referenceDigest("salt-a", "email:" + value)) << length;
        EXPECT_EQ(scrubber.hmacBytes("", value), referenceDigest("salt-a", value)) << length;
    }
    std::array<unsigned char, 32> key{};
    unsigned int keyLength = 0;
    // The 6 is the length of the salt text without its terminating zero.
    EVP_Digest("salt-a", 6, key.data(), &keyLength, EVP_sha256(), nullptr);
    EXPECT_TRUE(std::equal(key.begin(), key.end(), scrubber.symmetricKey().begin()));
}

// The outputs that follow from digest bytes by small tables, checked against an independent HMAC.
TEST_F(DeterministicScrubberTest, FakesAreBuiltFromTheirOwnDigestBytes) {
    // Capitals and blanks are there on purpose: the digests for the e-mail and the UUID take the
    // lowercased text, those for SSN, IP and card the text as it stands.
    const std::string value = "Some Value 42";
    {
        // The middle part lies in 10 to 98 and the last in 1000 to 9999, so neither needs padding
        // with zeros. With bytes 200, 1 and 44 the middle is 200 % 89 + 10 = 32, the last (256 +
        // 44) % 9000 + 1000 = 1300, and the fake 000-32-1300.
        const Sha256Digest d = referenceDigest("salt-a", "ssn:" + value);
        EXPECT_EQ(scrubber.fakeSSN(value),
                  "000-" + std::to_string(d[0] % 89 + 10) + "-" + std::to_string(((d[1] << 8) | d[2]) % 9000 + 1000));
    }
    {
        const Sha256Digest d = referenceDigest("salt-a", "email:some value 42");
        // Bytes 2 to 9 are read as one big-endian number. The modulo and the offset bring it into
        // 1,000,000,000,000,000 to 9,999,999,999,999,999, so it has sixteen digits and no leading
        // zero.
        unsigned long long number = 0;
        for (std::size_t i = 2; i < 10; ++i) number = number << 8 | d[i];
        const std::string expected = std::to_string(number % 9'000'000'000'000'000ULL + 1'000'000'000'000'000ULL);
        const std::string email = scrubber.fakeEmail(value);
        // Cuts from the last dot before the "@" to the end, which leaves the two names in front of
        // the number out of this comparison.
        EXPECT_EQ(email.substr(email.rfind('.', email.find('@')) + 1), expected + "@example.test");
    }
    {
        const Sha256Digest d = referenceDigest("salt-a", "ip:" + value);
        // The three prefixes are the address blocks reserved for documentation. The last octet
        // runs from 1 to 253, so 0, 254 and 255 do not occur.
        const std::array<std::string, 3> prefixes{"192.0.2", "198.51.100", "203.0.113"};
        EXPECT_EQ(scrubber.fakeIPv4(value), prefixes[d[0] % 3] + "." + std::to_string(d[1] % 253 + 1));
    }
    {
        const Sha256Digest d = referenceDigest("salt-a", "cc:" + value);
        std::string expected = "4242";
        // Eleven digest digits follow the fixed 4242 and make fifteen. The sixteenth is the check
        // digit, which the Luhn test covers, so the comparison stops before it.
        for (std::size_t i = 0; i <= 10; ++i) expected += static_cast<char>('0' + d[i] % 10);
        EXPECT_EQ(digitsOf(scrubber.fakeCreditCard(value)).substr(0, 15), expected);
    }
    {
        const Sha256Digest d = referenceDigest("salt-a", "uuid:some value 42");
        char expected[37];
        // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become
        // 10, the variant. So 0xAB in byte 6 turns into 4b and 0xFF in byte 8 into bf.
        std::snprintf(expected, sizeof expected, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                      d[0], d[1], d[2], d[3], d[4], d[5], (d[6] & 0x0F) | 0x40, d[7], (d[8] & 0x3F) | 0x80, d[9], d[10],
                      d[11], d[12], d[13], d[14], d[15]);
        EXPECT_EQ(scrubber.fakeUUID(value), expected);
    }
    {
        const std::string phone = "555-123-4567 x89012";
        const Sha256Digest d = referenceDigest("salt-a", "phone:" + phone);
        std::string expected;
        std::size_t k = 0;
        for (char c : phone) {
            if (c < '0' || c > '9') {
                expected += c;
                continue;
            }
            // k counts digits, not characters. The first digit is 1 to 9, the digits with k from 3
            // to 5 become 555, and the others come from the byte with their own index. Hyphens,
            // the blank and the "x" were copied above without advancing k.
            const int digit = k == 0 ? d[0] % 9 + 1 : (k >= 3 && k <= 5) ? 5 : d[k % 32] % 10;
            expected += static_cast<char>('0' + digit);
            ++k;
        }
        EXPECT_EQ(scrubber.fakePhone(phone), expected);
    }
    {
        const Sha256Digest d = referenceDigest("salt-a", "date:2024-02-29");
        // The remainder gives -30 to 29 days. A shift of zero would leave the date as it was, so
        // it is replaced by 7: a first byte of 90 gives 90 % 60 - 30 = 0 and therefore seven days.
        int shift = d[0] % 60 - 30;
        if (shift == 0) shift = 7;
        using namespace std::chrono;
        const sys_days expected = sys_days{2024y / February / 29} + days{shift};
        EXPECT_EQ(parseISODate(scrubber.shiftDate("2024-02-29")), expected);
    }
}

// One golden value per fake, so a change of the derivation cannot pass unnoticed between runs.
TEST(DeterministicScrubberGolden, PinnedOutputsForOneSalt) {
    const DeterministicScrubber scrubber{"veilbrook-golden"};
    // Columns are strategy, input and expected fake. The date 1987-06-15 moves by 26 days to
    // 1987-07-11 with its time kept. Further down, the phone fake keeps its surrounding no-break
    // spaces while the shifted date loses its leading wide space, because the two strategies trim
    // differently.
    const std::vector<std::tuple<ScrubStrategy, std::string, std::string>> cases{
        {ScrubStrategy::deterministicEmail, "jane.doe@corp.com", "mateo.nakamura.3234846602280967@example.test"},
        {ScrubStrategy::fullName, "Jane Doe", "Tessa Wu"},
        {ScrubStrategy::firstName, "Jane", "Zoe"},
        {ScrubStrategy::lastName, "Doe", "Bauer"},
        {ScrubStrategy::phone, "(415) 555-0199", "(943) 555-1914"},
        {ScrubStrategy::ipv4, "10.0.0.1", "192.0.2.53"},
        {ScrubStrategy::creditCard, "4111-1111-1111-1111", "4242-4181-5318-1619"},
        {ScrubStrategy::ssn, "123-45-6789", "000-11-2736"},
        {ScrubStrategy::address, "1 Infinite Loop", "3192 Alder St, Savannah, GA 67207"},
        {ScrubStrategy::uuid, "123E4567-E89B-12D3-A456-426614174000", "125b9a3a-781e-44cb-bfcc-3cf3efef47a9"},
        {ScrubStrategy::dateShift, "1987-06-15 08:30:00", "1987-07-11 08:30:00"},
        {ScrubStrategy::hmacHash, "secret", "vb_71ed5f4438609787"},
        // Non-ASCII text, surrounding white space and a value longer than one hash block.
        {ScrubStrategy::deterministicEmail, " J\u00DCRGEN.M\u00DCLLER@Stra\u00DFe.de\n",
         "kira.blake.6808634346000585@example.test"},
        {ScrubStrategy::fullName, "\u00C9MILE Z\u00D6LA\t", "Kira Ramos"},
        {ScrubStrategy::firstName, "\u0130lknur", "Caleb"},
        {ScrubStrategy::lastName, "\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3", "Reyes"},
        {ScrubStrategy::phone, "\u00A0+49 (30) 1234-5678\u00A0", "\u00A0+14 (15) 5507-9644\u00A0"},
        {ScrubStrategy::address, "\u2003Hauptstra\u00DFe 5, 10115 Berlin\u2003", "3068 Cypress Rd, Austin, TX 53825"},
        {ScrubStrategy::uuid, " 6F9619FF-8B86-D011-B42D-00C04FC964FF ", "ed8932e9-5ce8-4671-8ac1-89b5dbcb5a5e"},
        {ScrubStrategy::dateShift, "\u30002024-02-29T13:45:00Z", "2024-02-22T13:45:00Z"},
        {ScrubStrategy::hmacHash, std::string(100, 'x') + "\u00E9", "vb_68245db3aa07457b"},
        {ScrubStrategy::deterministicEmail, "a.very.long.local.part.that.crosses.the.block@some-subdomain.example.org",
         "esme.sato.6314402512332198@example.test"},
    };
    for (const auto& [strategy, input, expected] : cases) {
        // A mismatch means that data scrubbed with the same salt before the change no longer
        // agrees with data scrubbed after it.
        EXPECT_EQ(fake(scrubber, strategy, input), expected) << id(strategy);
    }
}

// MARK: Normalisation

struct NormalisationCase {
    // Both values of a case go through this one strategy.
    ScrubStrategy strategy;
    std::string a;
    std::string b;
    // True when a and b have to normalise to the same text and so share a fake, false when their
    // fakes have to differ.
    bool same;
};

TEST_F(DeterministicScrubberTest, TrimFormsAndLowercasingDecideWhichValuesShareAFake) {
    // The no-break space separates the two ways of trimming: strategies that trim all Unicode
    // white space drop it, the others keep it as part of the value.
    const std::string nbsp = "\u00A0";
    const std::vector<NormalisationCase> cases{
        // Blanks, tabs, LF and a lone CR are trimmed; CR LF and other white space stay. Then lowercased.
        {ScrubStrategy::deterministicEmail, "Jane.Doe@Corp.COM", "jane.doe@corp.com", true},
        {ScrubStrategy::deterministicEmail, " jane.doe@corp.com\n", "jane.doe@corp.com", true},
        {ScrubStrategy::deterministicEmail, "\tjane.doe@corp.com\r", "jane.doe@corp.com", true},
        {ScrubStrategy::deterministicEmail, nbsp + "jane.doe@corp.com", "jane.doe@corp.com", false},
        {ScrubStrategy::deterministicEmail, "jane.doe@corp.com\r\n", "jane.doe@corp.com", false},
        {ScrubStrategy::fullName, "JANE DOE", "jane doe", true},
        {ScrubStrategy::fullName, "\u00C9MILE ZOLA", "\u00E9mile zola", true},
        {ScrubStrategy::fullName, std::string(300, 'Q') + " X", std::string(300, 'q') + " x", true},
        {ScrubStrategy::fullName, "Jane Doe\r\n", "Jane Doe", false},
        {ScrubStrategy::firstName, "  Jane", "jane", true},
        {ScrubStrategy::firstName, "Jane\r\n", "Jane", false},
        {ScrubStrategy::lastName, "DOE\n", "doe", true},
        {ScrubStrategy::lastName, "Doe\r\n", "Doe", false},
        {ScrubStrategy::phone, " 555-0100\n", "555-0100", true},
        {ScrubStrategy::phone, "555-0100\r\n", "555-0100", false},
        {ScrubStrategy::ipv4, " 10.0.0.1\t", "10.0.0.1", true},
        {ScrubStrategy::ipv4, "10.0.0.1\r\n", "10.0.0.1", false},
        // Every Unicode white space and line break is trimmed, CR LF included.
        {ScrubStrategy::creditCard, "4111111111111111\r\n", "4111111111111111", true},
        {ScrubStrategy::creditCard, nbsp + "4111111111111111\u2028", "4111111111111111", true},
        {ScrubStrategy::ssn, "123-45-6789\r\n", "123-45-6789", true},
        {ScrubStrategy::address, " 1 MAIN ST\r\n", "1 main st", true},
        {ScrubStrategy::uuid, "123E4567-E89B-12D3-A456-426614174000\r\n", "123e4567-e89b-12d3-a456-426614174000", true},
        {ScrubStrategy::dateShift, "2024-02-29\r\n", "2024-02-29", true},
        {ScrubStrategy::dateShift, nbsp + "2024-02-29", "2024-02-29", true},
        // Not lowercased.
        {ScrubStrategy::ssn, "ABC", "abc", false},
        {ScrubStrategy::creditCard, "ABC", "abc", false},
        // The hash takes the value exactly as given.
        {ScrubStrategy::hmacHash, " abc", "abc", false},
        {ScrubStrategy::hmacHash, "ABC", "abc", false},
    };
    for (const NormalisationCase& c : cases) {
        if (c.same) {
            EXPECT_EQ(fake(scrubber, c.strategy, c.a), fake(scrubber, c.strategy, c.b)) << id(c.strategy) << " " << c.a;
        } else {
            // Different digests can still pick the same entry, as there are just 64 first names.
            // The fixed salt makes the outcome repeatable, but with another salt one of these
            // pairs could collide by chance.
            EXPECT_NE(fake(scrubber, c.strategy, c.a), fake(scrubber, c.strategy, c.b)) << id(c.strategy) << " " << c.a;
        }
    }
}

// MARK: Shapes

TEST_F(DeterministicScrubberTest, NameAndAddressFakesHaveTheirShapesAndCoverTheirLists) {
    std::set<std::string> firstNames, lastNames, emailFirst, streets, cities;
    // With 3000 inputs and 64 names each name is expected about 47 times, so a set that stays
    // short points to an entry that cannot be reached.
    for (const std::string& value : sampleInputs(3000)) {
        const std::string email = scrubber.fakeEmail(value);
        ASSERT_THAT(email, MatchesRegex("[a-z]+\\.[a-z]+\\.[1-9][0-9]{15}@example\\.test"));
        emailFirst.insert(email.substr(0, email.find('.')));

        ASSERT_THAT(scrubber.fakeFullName(value), MatchesRegex("[A-Z][a-z]+ [A-Z][a-z]+"));
        firstNames.insert(scrubber.fakeFirstName(value));
        lastNames.insert(scrubber.fakeLastName(value));

        const std::string address = scrubber.fakeAddress(value);
        ASSERT_THAT(address, MatchesRegex("[1-9][0-9]{2,3} [A-Z][a-z]+ [A-Z][a-z]+, "
                                          "[A-Z][a-z]+( [A-Z][a-z]+)?, [A-Z]{2} [0-9]{5}"));
        // The cuts rely on the pattern asserted above. For "3192 Alder St, Savannah, GA 67207" the
        // first blank ends the house number, the first comma ends the street "Alder St", and the
        // last blank separates "Savannah, GA" from the postal code.
        const std::size_t firstBlank = address.find(' ');
        const std::size_t comma = address.find(", ");
        const std::size_t lastBlank = address.rfind(' ');
        const int house = std::stoi(address.substr(0, firstBlank));
        const int zip = std::stoi(address.substr(lastBlank + 1));
        // The house number has three or four digits and the postal code five, so neither starts
        // with a zero that stoi would hide.
        EXPECT_TRUE(house >= 100 && house <= 9899) << address;
        EXPECT_TRUE(zip >= 10001 && zip <= 99000) << address;
        streets.insert(address.substr(firstBlank + 1, comma - firstBlank - 1));
        cities.insert(address.substr(comma + 2, lastBlank - comma - 2));
    }
    // The sets must be exactly as large as the lists, so a repeated entry fails here as surely as
    // one that is never picked.
    EXPECT_EQ(emailFirst.size(), 64u);
    EXPECT_EQ(firstNames.size(), 64u);
    EXPECT_EQ(lastNames.size(), 64u);
    EXPECT_EQ(streets.size(), 16u);
    EXPECT_EQ(cities.size(), 12u);
    EXPECT_TRUE(firstNames.count("Samir") && firstNames.count("Maya") && lastNames.count("Kobayashi"));
    EXPECT_TRUE(cities.count("Minneapolis, MN") && streets.count("Sycamore Way"));
    // The e-mail uses the lowercased first-name list.
    for (const std::string& name : firstNames) {
        // Lowercasing each first name must give one that was seen in an e-mail. With both sets at
        // 64 entries, this makes the two lists the same.
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(emailFirst.count(lower)) << name;
    }
}

// A UNIQUE e-mail column must stay unique: with four-digit numbers, 200,000 addresses gave
// hundreds of shared fakes.
TEST_F(DeterministicScrubberTest, DistinctEmailsGetDistinctFakes) {
    // This many addresses form about 20 billion pairs. Spread over 9,000,000,000,000,000 possible
    // numbers, that leaves roughly two chances in a million of a single shared number, so a
    // duplicate points to the derivation and not to bad luck.
    constexpr std::size_t count = 200000;
    std::vector<std::string> fakes;
    fakes.reserve(count);
    for (std::size_t i = 0; i < count; ++i) fakes.push_back(scrubber.fakeEmail("user" + std::to_string(i) + "@corp.example"));
    // Sorting puts equal fakes next to each other, so one pass over neighbours finds a duplicate
    // without comparing all pairs.
    std::sort(fakes.begin(), fakes.end());
    EXPECT_EQ(std::adjacent_find(fakes.begin(), fakes.end()), fakes.end());
}

TEST_F(DeterministicScrubberTest, NumericFakesStayInTheirRanges) {
    std::set<std::string> ipPrefixes;
    for (const std::string& value : sampleInputs(1000)) {
        const std::string ssn = scrubber.fakeSSN(value);
        ASSERT_THAT(ssn, MatchesRegex("000-[0-9][0-9]-[0-9][0-9][0-9][0-9]"));
        // In 000-32-1300 the middle part starts at offset 4 and the last at offset 7. The bounds
        // are those of the remainder by 89 plus 10.
        EXPECT_GE(std::stoi(ssn.substr(4, 2)), 10);
        EXPECT_LE(std::stoi(ssn.substr(4, 2)), 98);
        EXPECT_GE(std::stoi(ssn.substr(7)), 1000);

        const std::string ip = scrubber.fakeIPv4(value);
        const std::size_t lastDot = ip.rfind('.');
        // Collects the first three octets, so the final comparison shows that all three blocks
        // occur and no other.
        ipPrefixes.insert(ip.substr(0, lastDot));
        const int octet = std::stoi(ip.substr(lastDot + 1));
        EXPECT_GE(octet, 1);
        EXPECT_LE(octet, 253);

        const std::string uuid = scrubber.fakeUUID(value);
        // The third group has to start with 4 and the fourth with 8, 9, a or b, which are the
        // version and variant marks of a random UUID.
        ASSERT_THAT(uuid, MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));

        ASSERT_THAT(scrubber.hmacHex(value, "vb_", 8), MatchesRegex("vb_[0-9a-f]{16}"));
    }
    EXPECT_EQ(ipPrefixes, (std::set<std::string>{"192.0.2", "198.51.100", "203.0.113"}));
}

TEST_F(DeterministicScrubberTest, PhoneKeepsItsLayoutAndFakesItsDigits) {
    for (const std::string& value : sampleInputs(200)) {
        // The three characters after "person", such as "12@", vary the input and so the digest.
        // They come last and leave the positions checked below alone.
        const std::string phone = scrubber.fakePhone("(415) 555-0199 " + value.substr(6, 3));
        EXPECT_NE(phone[1], '0');
        // Picks the punctuation out of "(415) 555-0199": offset 0, offsets 4 and 5, and offset 9
        // together read "() -".
        EXPECT_EQ(phone.substr(0, 1) + phone.substr(4, 2) + phone.substr(9, 1), "() -");
        EXPECT_EQ(digitsOf(phone).substr(3, 3), "555") << phone;
    }
    const std::string london = scrubber.fakePhone("+44 20 7946 0958");
    // The 555 follows the count of digits and not the groups. Here the fourth to sixth digits are
    // the 0 of "20" and the 79 of "7946", so the fives fall on both sides of a blank.
    EXPECT_THAT(london, MatchesRegex("\\+[1-9][0-9] [0-9]5 55[0-9][0-9] [0-9][0-9][0-9][0-9]"));

    // Only ASCII digits are replaced; letters and other scripts' digits stay.
    const std::string mixed = scrubber.fakePhone("tel: \u0661\u0662 12");
    EXPECT_THAT(mixed, MatchesRegex("tel: \u0661\u0662 [1-9][0-9]"));

    // Without an ASCII digit there is no layout to keep, so a complete made-up number is returned.
    for (const std::string value : {"n/a", "", "   ", "unknown"}) {
        const std::string phone = scrubber.fakePhone(value);
        EXPECT_THAT(phone, MatchesRegex("\\+1-555-01[0-9][0-9]")) << value;
    }
    // Both texts trim to the empty one and therefore share a digest.
    EXPECT_EQ(scrubber.fakePhone(""), scrubber.fakePhone("  \n"));
}

TEST_F(DeterministicScrubberTest, CardFollowsTheInputsGroupingAndPassesLuhn) {
    struct Case {
        std::string input;
        std::string pattern;
    };
    // The fourth row mixes blanks and a hyphen: a single hyphen makes all separators hyphens.
    // Outer blanks, as in the last row, are trimmed and do not count as grouping.
    const std::vector<Case> cases{
        {"4111-1111-1111-1111", "4242-[0-9]{4}-[0-9]{4}-[0-9]{4}"},
        {"4111 1111 1111 1111", "4242 [0-9]{4} [0-9]{4} [0-9]{4}"},
        {"4111111111111111", "4242[0-9]{12}"},
        {"4111 1111-1111 1111", "4242-[0-9]{4}-[0-9]{4}-[0-9]{4}"},
        {" 4111111111111111 ", "4242[0-9]{12}"},
    };
    for (const Case& c : cases) EXPECT_THAT(scrubber.fakeCreditCard(c.input), MatchesRegex(c.pattern)) << c.input;
    // These inputs are e-mail addresses with neither blanks nor hyphens, so the fake is sixteen
    // plain digits and can go straight to passesLuhn.
    for (const std::string& value : sampleInputs(500)) {
        const std::string card = scrubber.fakeCreditCard(value);
        ASSERT_EQ(card.size(), 16u);
        EXPECT_TRUE(passesLuhn(card)) << card;
    }
}

// MARK: Date shift

TEST_F(DeterministicScrubberTest, DateShiftMovesWithinAMonthAndKeepsTheRest) {
    using namespace std::chrono;
    const sys_days leapDay{2024y / February / 29};
    const std::string shifted = scrubber.shiftDate("2024-02-29");
    ASSERT_THAT(shifted, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}"));
    // A signed number of days. The range is uneven, 30 back but 29 forward, because the shift is a
    // remainder by 60 less 30.
    const auto shift = (parseISODate(shifted) - leapDay).count();
    EXPECT_GE(shift, -30);
    EXPECT_LE(shift, 29);
    EXPECT_NE(shift, 0);

    // The same date shifts alike whatever follows it; outer white space goes.
    EXPECT_EQ(scrubber.shiftDate("2024-02-29 13:45:00"), shifted + " 13:45:00");
    // The time and its "T" are carried over as text. The digest covers the date part alone, so a
    // date column and a timestamp column stay in step.
    EXPECT_EQ(scrubber.shiftDate("  2024-02-29T13:45:00Z\n"), shifted + "T13:45:00Z");

    // Across many dates: never the same day, never more than a month away.
    for (int i = 0; i < 400; ++i) {
        // Steps of 37 days change month and day together. 399 steps reach 14,763 days, into the
        // year 2030, well within the accepted years.
        const sys_days original = sys_days{1990y / January / 1} + days{i * 37};
        const year_month_day ymd{original};
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        const auto delta = (parseISODate(scrubber.shiftDate(text)) - original).count();
        EXPECT_TRUE(delta >= -30 && delta <= 29 && delta != 0) << text << " moved " << delta;
    }
}

TEST_F(DeterministicScrubberTest, DateShiftLeavesNonDatesUnchanged) {
    // The rows fail for different reasons: a short year, other separators, a year outside 1900 to
    // 2200, month 13, day 0 or 32, a letter or a sign among the digits, or too few characters. The
    // combining accent joins the last 9 into one character that is no plain digit.
    for (const std::string value :
         {"24-02-29", "2024/02/29", "1899-12-31", "2024-13-01", "2024-02-00", "2201-01-01", "2024-02-32", "2024-0a-01",
          "2024-02-29\u0301", "2024-02-2", "2024-02-+9", "", "not a date at all"}) {
        EXPECT_EQ(scrubber.shiftDate(value), value);
    }
    // Unchanged means the value as given, outer white space included.
    EXPECT_EQ(scrubber.shiftDate("  24-02-29 "), "  24-02-29 ");
}

TEST_F(DeterministicScrubberTest, DateShiftEdgesOfTheSplitAndTheCalendar) {
    using namespace std::chrono;
    // Empty pieces are dropped: ten characters "2024--02-2" read as 2024-02-02, the rest is kept.
    const std::string dashed = scrubber.shiftDate("2024--02-29");
    // The trailing 9 is the eleventh character of the input. It belongs to the kept rest, so the
    // new date is followed by it.
    EXPECT_THAT(dashed, MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}9"));
    const auto fromDashed = (parseISODate(dashed.substr(0, 10)) - sys_days{2024y / February / 2}).count();
    EXPECT_TRUE(fromDashed >= -30 && fromDashed <= 29 && fromDashed != 0);

    // A day past the month's end rolls over: the 30th of February 2023 is the 2nd of March.
    const std::string rolled = scrubber.shiftDate("2023-02-30");
    // The distance is measured from the 2nd of March, the day the input really stands for.
    // Measured from the end of February, the bounds would be off.
    const auto fromMarch = (parseISODate(rolled) - sys_days{2023y / March / 2}).count();
    EXPECT_TRUE(fromMarch >= -30 && fromMarch <= 29 && fromMarch != 0) << rolled;

    // The year bounds are inclusive and the result keeps four digits.
    EXPECT_THAT(scrubber.shiftDate("1900-01-01"), MatchesRegex("(1899-12|1900-01)-[0-9]{2}"));
    // Thirty days back from 31 December is the 1st of that month and 29 days on is 29 January
    // 2201, so no other month can appear. The result may thus lie just outside the years accepted
    // as input.
    EXPECT_THAT(scrubber.shiftDate("2200-12-31"), MatchesRegex("(2200-12|2201-01)-[0-9]{2}"));
}

// MARK: The value rule

TEST_F(DeterministicScrubberTest, ScrubAppliesEnablementNullsAndStrategiesInOrder) {
    using Expected = std::function<std::optional<std::string>(const DeterministicScrubber&)>;
    // An expectation is a function of the scrubber, so fixed texts, NULL and fakes that must be
    // computed fit into one table column.
    const auto text = [](std::string t) { return Expected([t](const DeterministicScrubber&) { return t; }); };
    const Expected null = [](const DeterministicScrubber&) { return std::nullopt; };
    const Expected emailOfEmpty = [](const DeterministicScrubber& s) { return s.fakeEmail(""); };
    struct Case {
        std::string name;
        std::optional<std::string> value;
        ScrubStrategy strategy;
        bool enabled;
        bool preserveNull;
        // Called with the scrubber under test, so a computed expectation uses the same salt as the
        // result.
        Expected expected;
    };
    // Together the rows fix the order of the decisions. A disabled rule returns its input before
    // the strategy is looked at. Nullify and keep-as-is come before preserveNull, so an empty
    // value under nullify turns into NULL even when preserveNull is set. After that, preserveNull
    // guards empty values as well as NULL, and what is left of NULL is faked as the empty text.
    const std::vector<Case> cases{
        {"disabled keeps a value", "a@b.c", ScrubStrategy::deterministicEmail, false, false, text("a@b.c")},
        {"disabled keeps NULL", std::nullopt, ScrubStrategy::constantRedact, false, false, null},
        {"NULL with preserveNull stays", std::nullopt, ScrubStrategy::deterministicEmail, true, true, null},
        {"NULL without preserveNull is faked as empty", std::nullopt, ScrubStrategy::deterministicEmail, true, false,
         emailOfEmpty},
        {"empty with preserveNull stays", "", ScrubStrategy::deterministicEmail, true, true, text("")},
        {"empty without preserveNull is faked", "", ScrubStrategy::deterministicEmail, true, false, emailOfEmpty},
        {"NULL redacted", std::nullopt, ScrubStrategy::constantRedact, true, false, text("[REDACTED]")},
        {"value redacted", "x", ScrubStrategy::constantRedact, true, true, text("[REDACTED]")},
        {"nullify a value", "x", ScrubStrategy::nullify, true, true, null},
        {"nullify NULL", std::nullopt, ScrubStrategy::nullify, true, false, null},
        {"nullify empty under preserveNull", "", ScrubStrategy::nullify, true, true, null},
        {"keep a value", " x ", ScrubStrategy::keepAsIs, true, false, text(" x ")},
        {"keep NULL as NULL", std::nullopt, ScrubStrategy::keepAsIs, true, false, null},
        {"hash", "x", ScrubStrategy::hmacHash, true, true,
         [](const DeterministicScrubber& s) { return s.hmacHex("x", "vb_", 8); }},
        {"date of NULL is the empty text", std::nullopt, ScrubStrategy::dateShift, true, false, text("")},
    };
    for (const Case& c : cases) {
        ColumnRule rule{
            .columnName = "c", .strategy = c.strategy, .preserveNull = c.preserveNull, .isEnabled = c.enabled};
        // The view points into the case's own string, which outlives both calls.
        const std::optional<std::string_view> value =
            c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(scrubber.scrub(value, rule), c.expected(scrubber)) << c.name;
        // The buffer form gives the same, whatever the buffer held before.
        std::string buffer = "left over from the previous cell";
        const bool present = scrubber.scrub(value, rule, buffer);
        EXPECT_EQ(present ? std::optional<std::string>(buffer) : std::nullopt, c.expected(scrubber)) << c.name;
        if (!present) {
            // A NULL result is told by the return value, yet the buffer must be emptied too, so a
            // caller that reads it does not find the previous cell.
            EXPECT_EQ(buffer, "") << c.name;
        }
    }
    EXPECT_THAT(scrubber.fakeEmail(""), MatchesRegex("[a-z]+\\.[a-z]+\\.[0-9]{16}@example\\.test"));
}

TEST_F(DeterministicScrubberTest, ScrubHandsJSONPathsToTheJSONStrategy) {
    // The rule's path names one key, so the number under "n" has to come through unchanged.
    ColumnRule rule{
        .columnName = "meta", .strategy = ScrubStrategy::jsonbPathScrub, .jsonPaths = {"$.city"}, .isEnabled = true};
    const auto result = scrubber.scrub(std::string_view(R"({"city":"Oslo","n":1})"), rule);
    ASSERT_TRUE(result);
    // The hash is taken of the bare text Oslo without its JSON quotes, which makes it equal to the
    // hash of a plain column holding the same word.
    EXPECT_EQ(*result, R"({"city":")" + scrubber.hmacHex("Oslo", "vb_", 8) + R"(","n":1})");
}

// What a user relies on when a column is ruled: its category's default fake replaces a typical
// value, every scrubbing strategy changes it, and keeping it leaves it byte for byte.
TEST_F(DeterministicScrubberTest, RuledColumnsChangeTypicalValuesAndKeptOnesDoNot) {
    struct Sample {
        PIICategory category;
        std::string value;
    };
    // One typical value per category. The first entry doubles as the fallback for strategies that
    // are no category's default, further down.
    const std::vector<Sample> samples{
        {PIICategory::email, "ann.lee@example.com"},
        {PIICategory::fullName, "Ann Lee"},
        {PIICategory::firstName, "Ann"},
        {PIICategory::lastName, "Lee"},
        {PIICategory::phone, "+1 (555) 123-4567"},
        {PIICategory::ipv4, "192.168.10.24"},
        {PIICategory::creditCard, "4111 1111 1111 1111"},
        {PIICategory::ssn, "123-45-6789"},
        {PIICategory::address, "12 Harbour Street"},
        {PIICategory::uuid, "123e4567-e89b-12d3-a456-426614174000"},
        {PIICategory::date, "1984-03-09"},
        {PIICategory::jsonb, R"({"email":"ann.lee@example.com"})"},
        {PIICategory::secretToken, "tok_3f9a8b7c6d5e4f3a2b1c"},
        {PIICategory::genericPII, "member 4471"},
        {PIICategory::none, "plain note"},
    };
    // A category added without a sample fails here, before the loops could pass over it.
    ASSERT_EQ(samples.size(), allCases<PIICategory>.size());
    // Builds a rule for the sample and scrubs it. A nullopt for enabled leaves that setting to
    // makeRule. The path is passed for each strategy and matches the key in the JSON sample.
    const auto scrubbed = [&](const Sample& sample, ScrubStrategy strategy, std::optional<bool> enabled) {
        const ColumnRule rule = testing::makeRule({.name = "c",
                                                   .category = sample.category,
                                                   .strategy = strategy,
                                                   .enabled = enabled,
                                                   .jsonPaths = {"$.email"}});
        return scrubber.scrub(std::string_view(sample.value), rule);
    };
    for (const Sample& sample : samples) {
        SCOPED_TRACE(std::string(rawValue(sample.category)));
        const ScrubStrategy byDefault = PIIDetector::defaultStrategy(sample.category);
        if (sample.category == PIICategory::none) {
            EXPECT_EQ(scrubbed(sample, byDefault, std::nullopt), sample.value);
        } else {
            // A NULL result would also count as changed here, since an empty optional is unequal
            // to any text.
            EXPECT_NE(scrubbed(sample, byDefault, std::nullopt), sample.value);
        }
        EXPECT_EQ(scrubbed(sample, ScrubStrategy::keepAsIs, true), sample.value);
        EXPECT_EQ(scrubbed(sample, byDefault, false), sample.value);
    }
    for (const ScrubStrategy strategy : allCases<ScrubStrategy>) {
        SCOPED_TRACE(std::string(id(strategy)));
        // Looks for a sample whose category has this strategy as its default, because some
        // strategies change only values of their own form: a date shift would leave an e-mail
        // address as it is.
        const auto own = std::find_if(samples.begin(), samples.end(), [&](const Sample& sample) {
            return PIIDetector::defaultStrategy(sample.category) == strategy;
        });
        const Sample& sample = own != samples.end() ? *own : samples.front();
        if (strategy == ScrubStrategy::keepAsIs) {
            EXPECT_EQ(scrubbed(sample, strategy, true), sample.value);
        } else {
            EXPECT_NE(scrubbed(sample, strategy, true), sample.value);
        }
    }
}

// MARK: Salt and hostile input

TEST(DeterministicScrubberSalt, RandomSaltsAreSixtyFourHexDigitsAndDiffer) {
    const std::string first = DeterministicScrubber::generateRandomSalt();
    const std::string second = DeterministicScrubber::generateRandomSalt();
    // Sixty-four hex digits stand for 32 bytes, the size of a SHA-256 digest.
    EXPECT_THAT(first, MatchesRegex("[0-9a-f]{64}"));
    EXPECT_THAT(second, MatchesRegex("[0-9a-f]{64}"));
    EXPECT_NE(first, second);
}

TEST_F(DeterministicScrubberTest, InvalidUtf8IsFakedAsItsReplacementText) {
    // Each pair holds broken bytes and the text they are read as, with one replacement character
    // per bad byte. An encoded surrogate such as ED A0 80 gives three, a code point above U+10FFFF
    // four, the overlong C0 AF two, and a cut-off C3 one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xFFjane@corp.com", "\uFFFDjane@corp.com"},
        {"555-01\xC3", "555-01\uFFFD"},
        {"\xED\xA0\x80 2024-02-29", "\uFFFD\uFFFD\uFFFD 2024-02-29"},
        {"2024-02-29 \xF4\x90\x80\x80", "2024-02-29 \uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
    };
    for (const auto& [raw, replaced] : cases) {
        for (ScrubStrategy strategy : singleValueFakes) {
            const std::string fromRaw = fake(scrubber, strategy, raw);
            // A value that is no date is returned with its original bytes, broken ones included,
            // so it can neither equal the replaced text nor be valid UTF-8.
            if (strategy == ScrubStrategy::dateShift && fromRaw == raw) continue;  // unchanged non-date
            EXPECT_EQ(fromRaw, fake(scrubber, strategy, replaced)) << id(strategy);
            EXPECT_TRUE(utf8::isValid(fromRaw)) << id(strategy);
        }
        // None of these texts is JSON, so they come back byte for byte and without replacement
        // characters.
        EXPECT_EQ(scrubber.scrubJSON(raw, {}), raw);
    }
}

// MARK: Remembered fakes

// scrub() remembers recent fakes per column and thread; whatever the memo does, a column's
// fakes stay exactly the ones scrubNonNull makes, through repeating, unique, long and short values.
TEST_F(DeterministicScrubberTest, RememberedFakesEqualFreshOnesWhateverTheValuesDo) {
    // Value number i is the stem followed by i modulo distinct: three distinct values and a count
    // of five give x0, x1, x2, x0, x1. With more distinct values than the count, nothing repeats.
    const auto cycling = [](std::size_t distinct, std::size_t count, std::string_view stem) {
        std::vector<std::string> values;
        for (std::size_t i = 0; i < count; ++i) values.push_back(std::string(stem) + std::to_string(i % distinct));
        return values;
    };
    struct Phase {
        std::string name;
        std::vector<std::string> values;
    };
    // The phases run in this order on one rule, so what one leaves in the memo is there for the
    // next. Repeating values come back after a long unique stretch, in case the memo behaves
    // differently once it has met too few repeats.
    const std::vector<Phase> phases{
        {"few repeating", cycling(40, 3000, "Ann Smith ")},
        {"unique", cycling(100000, 40000, "person@mail.example.")},
        {"more distinct than the memo holds", cycling(700, 5000, "x")},
        {"back to few", cycling(12, 40000, "status-")},
        {"values too long to keep", cycling(5, 3000, std::string(60, 'v'))},
        {"empty and white space", cycling(1, 2000, " \t")},
    };
    for (ScrubStrategy strategy :
         {ScrubStrategy::fullName, ScrubStrategy::deterministicEmail, ScrubStrategy::dateShift}) {
        const ColumnRule rule = testing::makeRule({.name = "c", .strategy = strategy});
        for (const Phase& phase : phases) {
            // Mismatches are counted and reported once per phase, as some phases have 40,000
            // values and a broken memo would otherwise flood the output.
            std::size_t mismatches = 0;
            std::string buffer;
            for (const std::string& value : phase.values) {
                const std::optional<std::string> fresh = scrubber.scrubNonNull(value, strategy, {});
                if (scrubber.scrub(value, rule) != fresh) ++mismatches;
                // The second call gets the value that was just scrubbed, so it also tests a fake
                // that may come straight from the memo, and this time through the buffer form.
                if (!scrubber.scrub(value, rule, buffer) || buffer != fresh) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0u) << id(strategy) << ", " << phase.name;
        }
    }
}

// The memo of one column object never hands out a fake made under another salt or strategy.
TEST_F(DeterministicScrubberTest, RememberedFakesFollowTheSaltAndStrategyOfEachCall) {
    const DeterministicScrubber other{"salt-b"};
    // One rule object serves the whole test and has its strategy changed in place, so anything
    // remembered for the column outlives the change.
    ColumnRule rule = testing::makeRule({.name = "c", .strategy = ScrubStrategy::fullName});
    const std::vector<std::string> values{"Ann Smith", "Bob Okafor", "Ann Smith", "Eve Novak"};
    // The later rounds return to values and strategies already used, when the memo may still hold
    // entries from the other combinations.
    for (int round = 0; round < 3; ++round) {
        for (ScrubStrategy strategy : {ScrubStrategy::fullName, ScrubStrategy::firstName, ScrubStrategy::hmacHash}) {
            rule.strategy = strategy;
            for (const std::string& value : values) {
                // The two salts take turns on the same value. A memo that looked at the value
                // alone would hand the second scrubber the fake of the first.
                for (const DeterministicScrubber* s : {&std::as_const(scrubber), &other}) {
                    EXPECT_EQ(s->scrub(value, rule), s->scrubNonNull(value, strategy, {})) << id(strategy) << value;
                }
            }
        }
    }
    // Copies make the fakes of their original, also from the original's memo.
    const DeterministicScrubber copy = other;
    // After the loops the rule still has hmacHash, the last strategy, and other was the last to
    // scrub, so its fakes are the ones most likely to be remembered when the copy asks.
    EXPECT_EQ(copy.scrub(values[0], rule), other.scrubNonNull(values[0], rule.strategy, {}));
}

}  // namespace
}  // namespace veilbrook
