/*
 * Column values are replaced by fakes computed from a keyed hash, so one salt and one value give
 * the same fake wherever they meet under the same strategy. The public scrub settles what the rule
 * says about disabled columns, NULLs, empty text and arrays, then goes to scrubNonNull, directly
 * or through a memo of earlier results. scrubNonNull picks the method for the strategy; most of
 * these trim the text, hash it under a prefix of their own and turn digest bytes into list entries
 * or numbers. Prefixes, byte positions and ranges are therefore part of the result: changing one
 * changes the fakes of existing recipes.
 */
#include "Engines/DeterministicScrubber.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <utility>

#include "Engines/ColumnFakeMemo.h"
#include "Engines/FakeShape.h"
#include "Engines/PostgresArrayLiteral.h"
#include "Platform/Unicode.h"
#include "Platform/Utf8.h"

namespace veilbrook {

namespace {

// FROZEN, like the constants below: fakes index these lists by digest bytes, so their order and
// length fix every name, e-mail and address fake.
constexpr std::array<std::string_view, 64> firstNames{
    "Maya",  "Liam",  "Nora",   "Owen",  "Hana",  "Theo",   "Aria",   "Jude",  "Mila",  "Ezra",  "Zara",
    "Caleb", "Iris",  "Luca",   "Cleo",  "Finn",  "Elena",  "Hugo",   "Sora",  "Milo",  "Vera",  "Leon",
    "Nina",  "Otto",  "Ruby",   "Arlo",  "Jade",  "Nico",   "Tessa",  "Eli",   "Luna",  "Max",   "Freya",
    "Jonas", "Kira",  "Devon",  "Clara", "Rohan", "Anya",   "Dante",  "Naomi", "Simon", "Lydia", "Gavin",
    "Yuki",  "Roman", "Sienna", "Felix", "Amara", "Victor", "Talia",  "Oscar", "Keiko", "Mateo", "Esme",
    "Nolan", "Priya", "Arthur", "Zoe",   "Isaac", "Nadia",  "Julian", "Maren", "Samir"};

// A length of 64 divides the 256 values of a byte evenly, so a byte taken modulo 64 reaches each
// name equally often.
constexpr std::array<std::string_view, 64> lastNames{
    "Chen",     "Patel",     "Kim",     "Silva",  "Weber",  "Sato",     "Novak", "Walsh", "Bauer",  "Lin",
    "Costa",    "Klein",     "Mori",    "Keller", "Reyes",  "Flynn",    "Park",  "Diaz",  "Vogel",  "Tanaka",
    "Rossi",    "Quinn",     "Cho",     "Gomez",  "Meyer",  "Ito",      "Conti", "Blake", "Wu",     "Cruz",
    "Wolf",     "Nakamura",  "Bianchi", "Grant",  "Hwang",  "Morales",  "Huber", "Kato",  "Greco",  "Hayes",
    "Zhou",     "Ortiz",     "Fuchs",   "Suzuki", "Marino", "Reed",     "Singh", "Ramos", "Berger", "Watanabe",
    "Lombardi", "Shaw",      "Gupta",   "Vargas", "Frank",  "Yamamoto", "Ricci", "Burke", "Shah",   "Castillo",
    "Kramer",   "Kobayashi", "Bruno",   "Ford"};

constexpr std::array<std::string_view, 16> streets{
    "Oak St",   "Maple Ave",  "Cedar Ln", "Pine Rd",      "Elm Dr",     "Birch Way",  "Willow Ct",  "Spruce Blvd",
    "Aspen Pl", "Walnut Ter", "Alder St", "Chestnut Ave", "Cypress Rd", "Juniper Ln", "Redwood Dr", "Sycamore Way"};

// Twelve does not divide 256: the first four cities answer to 22 byte values each and the other
// eight to 21.
constexpr std::array<std::string_view, 12> cities{"Portland, OR",  "Austin, TX",      "Denver, CO",  "Seattle, WA",
                                                  "Boston, MA",    "Madison, WI",     "Raleigh, NC", "Boulder, CO",
                                                  "San Diego, CA", "Minneapolis, MN", "Tacoma, WA",  "Savannah, GA"};

// These three networks are reserved for documentation, so a fake address does not point at a real
// host.
constexpr std::array<std::string_view, 3> rfc5737Prefixes{"192.0.2", "198.51.100", "203.0.113"};


constexpr char hexDigits[] = "0123456789abcdef";

using NameList = std::array<std::string, 64>;

// Keeps the positions of the source list, so one index finds the same name in either spelling.
NameList lowercasedList(const std::array<std::string_view, 64>& names) {
    NameList lower;
    for (std::size_t i = 0; i < names.size(); ++i) lower[i] = unicode::lowercased(names[i]);
    return lower;
}

// Built once per process; function-local statics are initialised exactly once, also under threads.
const NameList& firstNamesLower() {
    static const NameList list = lowercasedList(firstNames);
    return list;
}

const NameList& lastNamesLower() {
    static const NameList list = lowercasedList(lastNames);
    return list;
}

// Joins two bytes with the high one first: 0x01 and 0x02 give 258.
inline std::uint32_t be16(const Sha256Digest& d, std::size_t high, std::size_t low) noexcept {
    return (std::uint32_t{d[high]} << 8) | d[low];
}

// BE32 of the four digest bytes from `offset`.
inline std::uint32_t uint32(const Sha256Digest& d, std::size_t offset) noexcept {
    // The bytes are widened before the shift; a byte promoted to int and shifted by 24 could run
    // into the sign bit. The offset may be at most 28 in a 32-byte digest.
    return (std::uint32_t{d[offset]} << 24) | (std::uint32_t{d[offset + 1]} << 16) |
           (std::uint32_t{d[offset + 2]} << 8) | d[offset + 3];
}

// BE64 of the eight digest bytes from `offset`.
inline std::uint64_t uint64(const Sha256Digest& d, std::size_t offset) noexcept {
    // Reads up to offset + 7, so the offset may be at most 24.
    return (std::uint64_t{uint32(d, offset)} << 32) | uint32(d, offset + 4);
}

void appendDecimal(std::string& out, std::uint64_t number) {
    // The largest 64-bit number has 20 digits, so the buffer cannot run out and the error code
    // needs no test.
    char buffer[20];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

// The e-mail number always has emailNumberDigits digits: written two at a time from the right,
// straight into the string, instead of measuring its length first.
constexpr std::size_t emailNumberDigits = 16;
// Pins the number range to 10^15 up to 10^16 - 1. Outside it, appendEmailNumber would pad with
// zeros or drop leading digits.
static_assert(frozen::emailNumberFirst == 1'000'000'000'000'000 &&
              frozen::emailNumberFirst + frozen::emailNumberCount == 10'000'000'000'000'000);

// Holds "00" to "99" back to back, so the pair for 42 sits at positions 84 and 85.
constexpr auto digitPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

void appendEmailNumber(std::string& out, std::uint64_t number) {
    const std::size_t start = out.size();
    out.resize(start + emailNumberDigits);
    // Taken after the resize, which may move the string's buffer. A number ending in 1234 gets
    // "34" written first, then "12" to its left; eight rounds fill the sixteen places.
    char* end = out.data() + out.size();
    for (std::size_t i = 0; i < emailNumberDigits / 2; ++i) {
        end -= 2;
        std::memcpy(end, &digitPairs[2 * (number % 100)], 2);
        number /= 100;
    }
}

// Writes the last two digits with a leading zero where needed: 7 becomes "07".
void appendTwoDigits(std::string& out, unsigned number) {
    out.push_back(static_cast<char>('0' + number / 10 % 10));
    out.push_back(static_cast<char>('0' + number % 10));
}

void appendHexByte(std::string& out, std::uint8_t byte) {
    out.push_back(hexDigits[byte >> 4]);
    out.push_back(hexDigits[byte & 0x0F]);
}

// The lowercased text that a fake hashes. Short ASCII stays in a stack buffer, so the common
// value costs no allocation; anything else takes the full Unicode lowercasing.
class LowercasedText {
public:
    // Both branches must agree on ASCII text. If they differed, a value's fake would depend on its
    // length.
    explicit LowercasedText(std::string_view text) {
        if (text.size() <= buffer_.size() && utf8::isAscii(text)) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                const char c = text[i];
                buffer_[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
            }
            view_ = std::string_view(buffer_.data(), text.size());
        } else {
            owned_ = unicode::lowercased(text);
            view_ = owned_;
        }
    }
    // view_ points into this object's own buffer or string, so a copy would go on viewing the
    // original's memory.
    LowercasedText(const LowercasedText&) = delete;
    LowercasedText& operator=(const LowercasedText&) = delete;

    std::string_view view() const noexcept { return view_; }

private:
    // Starts without a set content; view_ covers just the bytes the constructor wrote.
    std::array<char, 256> buffer_;
    std::string owned_;
    std::string_view view_;
};

bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// A date piece of ASCII digits only. The pieces come from ten characters, so an all-digit
// piece has at most ten digits and fits.
std::optional<std::int64_t> parseDatePiece(std::string_view piece) {
    // An empty piece would read as 0; shiftDate skips those before calling.
    std::int64_t number = 0;
    for (char c : piece) {
        if (!isAsciiDigit(c)) return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Hands each scrubber a different number, starting at 1, under which its memo entries are filed.
// Relaxed order is enough, because uniqueness is needed and no other data is published with the
// number.
std::uint64_t newMemoIdentity() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// The key is derived from the member salt_, since the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so the class must declare salt_,
// symmetricKey_ and hmac_ in this order.
DeterministicScrubber::DeterministicScrubber(std::string salt)
    : salt_(std::move(salt)), symmetricKey_(sha256(salt_)), hmac_(symmetricKey_), memoIdentity_(newMemoIdentity()) {}

// The prefix keeps the strategies apart: the same text under "fname:" and "lname:" gives unrelated
// digests, so one fake says nothing about the other.
Sha256Digest DeterministicScrubber::hmacBytes(std::string_view domainPrefix, std::string_view value) const {
    return hmac_.digest({domainPrefix, value});
}

std::optional<std::string> DeterministicScrubber::scrub(std::optional<std::string_view> value,
                                                        const ColumnRule& rule) const {
    // Built in place, so the fake is never moved.
    std::optional<std::string> fake(std::in_place);
    if (!scrub(value, rule, *fake)) fake.reset();
    return fake;
}

// A false return stands for NULL; true means that `fake` holds the value, which may be empty.
// `fake` is cleared before `value` is read, so `value` must not point into it. Callers can pass
// the same string for row after row and reuse its memory.
bool DeterministicScrubber::scrub(std::optional<std::string_view> value, const ColumnRule& rule,
                                  std::string& fake) const {
    fake.clear();
    if (!rule.isEnabled || rule.strategy == ScrubStrategy::keepAsIs) {
        // Keep-as-is keeps a NULL as NULL too; faking it as the empty text would change the data.
        if (!value) return false;
        fake.append(*value);
        return true;
    }
    // Without preserveNull a NULL is faked as if it were the empty text, so NULLs under the e-mail
    // strategy, say, share one address. Under nullify, scrubNonNull returns false and the NULL
    // stays.
    if (!value) {
        if (rule.preserveNull) return false;
        return scrubNonNull(std::string_view(), rule.strategy, rule.jsonPaths, fake);
    }
    // Must come before the test for empty text, or an empty value with preserveNull set would stay
    // empty instead of turning into NULL.
    if (rule.strategy == ScrubStrategy::nullify) return false;
    // preserveNull covers empty text as well: `fake` was cleared above, so the result is present
    // and empty.
    if (value->empty() && rule.preserveNull) return true;
    // Hashing an array as one text would lose its form, so the elements are faked one by one. The
    // value_or fallback is not reached from here, because nullify has already returned. When the
    // text cannot be rewritten as an array, it goes on below as a plain value.
    if (rule.hasArrayType()) {
        std::optional<std::string> elementwise =
            PostgresArrayLiteral::rewriteElements(*value, [&](std::string_view element) {
                return scrubNonNull(element, rule.strategy, rule.jsonPaths).value_or(std::string());
            });
        if (elementwise) {
            fake = std::move(*elementwise);
            return true;
        }
    }
    if (ColumnFakeMemo::remembers(rule.strategy)) return scrubRemembering(*value, rule, fake);
    return scrubNonNull(*value, rule.strategy, rule.jsonPaths, fake);
}

// Expects an empty `fake`: a hit is appended to it, and after a miss its whole content is stored
// as the fake for this value. The memo is chosen by the rule's address, this scrubber's identity
// and the strategy. A hit saves the hashing and gives what scrubNonNull would have computed.
bool DeterministicScrubber::scrubRemembering(std::string_view value, const ColumnRule& rule,
                                             std::string& fake) const {
    ColumnFakeMemo& memo = ColumnFakeMemo::forColumn(&rule, memoIdentity_, rule.strategy);
    // An inactive memo is passed over entirely, with no lookup and no store.
    if (!memo.isActive()) return scrubNonNull(value, rule.strategy, rule.jsonPaths, fake);
    if (const std::optional<std::string_view> remembered = memo.find(value)) {
        fake.append(*remembered);
        return true;
    }
    // Every strategy the memo takes gives a present value.
    if (!scrubNonNull(value, rule.strategy, rule.jsonPaths, fake)) return false;
    memo.remember(value, fake);
    return true;
}

std::optional<std::string> DeterministicScrubber::scrubNonNull(std::string_view value, ScrubStrategy strategy,
                                                               const std::vector<std::string>& jsonPaths) const {
    std::optional<std::string> fake(std::in_place);
    if (!scrubNonNull(value, strategy, jsonPaths, *fake)) fake.reset();
    return fake;
}

// Appends to `out` without clearing it, so the caller decides what stands before the fake. False
// comes back for nullify alone. keepAsIs leaves the switch and reaches the plain copy at the end.
bool DeterministicScrubber::scrubNonNull(std::string_view value, ScrubStrategy strategy,
                                         const std::vector<std::string>& jsonPaths, std::string& out) const {
    switch (strategy) {
        case ScrubStrategy::deterministicEmail: appendEmail(value, out); return true;
        case ScrubStrategy::fullName: out.append(fakeFullName(value)); return true;
        case ScrubStrategy::firstName: out.append(fakeFirstName(value)); return true;
        case ScrubStrategy::lastName: out.append(fakeLastName(value)); return true;
        case ScrubStrategy::phone: out.append(fakePhone(value)); return true;
        case ScrubStrategy::ipv4: out.append(fakeIPv4(value)); return true;
        case ScrubStrategy::creditCard: out.append(fakeCreditCard(value)); return true;
        case ScrubStrategy::ssn: out.append(fakeSSN(value)); return true;
        case ScrubStrategy::address: appendAddress(value, out); return true;
        case ScrubStrategy::uuid: appendUUID(value, out); return true;
        case ScrubStrategy::dateShift: out.append(shiftDate(value)); return true;
        case ScrubStrategy::jsonbPathScrub: out.append(scrubJSON(value, jsonPaths)); return true;
        case ScrubStrategy::hmacHash: appendHmacHex(value, frozen::hashPrefix, frozen::hashBytes, out); return true;
        case ScrubStrategy::constantRedact: out.append("[REDACTED]"); return true;
        case ScrubStrategy::nullify: return false;
        case ScrubStrategy::keepAsIs: break;
    }
    out.append(value);
    return true;
}

// Returns 64 hex digits made from 32 random bytes. Since the salt decides the fakes, a later run
// gives the same ones only if it is handed this salt again.
std::string DeterministicScrubber::generateRandomSalt() {
    std::array<std::uint8_t, 32> bytes{};
    // Aborts rather than return: a salt from an unfilled buffer would repeat on every run.
    fillSecureRandom(bytes.data(), bytes.size());
    std::string salt;
    salt.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) appendHexByte(salt, byte);
    return salt;
}

std::string DeterministicScrubber::hmacHex(std::string_view value, std::string_view prefix,
                                           std::size_t byteCount) const {
    std::string out;
    appendHmacHex(value, prefix, byteCount, out);
    return out;
}

// Unlike the name and e-mail fakes, this one neither trims nor lowercases, so "A" and "a" get
// different hashes. byteCount is capped at the digest's length: 8 gives 16 hex digits after the
// prefix, and 40 gives 64.
void DeterministicScrubber::appendHmacHex(std::string_view value, std::string_view prefix, std::size_t byteCount,
                                          std::string& out) const {
    const utf8::ValidText valid(value);
    const Sha256Digest d = hmacBytes("hash:", valid.view());
    const std::size_t count = std::min(byteCount, d.size());
    out.reserve(out.size() + prefix.size() + count * 2);
    out.append(prefix);
    for (std::size_t i = 0; i < count; ++i) appendHexByte(out, d[i]);
}

std::string DeterministicScrubber::fakeEmail(std::string_view value) const {
    std::string out;
    appendEmail(value, out);
    return out;
}

void DeterministicScrubber::appendEmail(std::string_view value, std::string& out) const {
    // Kept as a named local because the trimmed view must not outlive it; the same holds in the
    // methods below.
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimBlanksTabsAndLineFeeds(valid.view()));
    const Sha256Digest d = hmacBytes("email:", normalised.view());
    const std::string& first = firstNamesLower()[d[0] % 64];
    const std::string& last = lastNamesLower()[d[1] % 64];
    // The 19 stands for two full stops, sixteen digits and the at sign.
    out.reserve(out.size() + first.size() + last.size() + 19 + frozen::emailDomain.size());
    out.append(first);
    out.push_back('.');
    out.append(last);
    out.push_back('.');
    appendEmailNumber(out, uint64(d, 2) % frozen::emailNumberCount + frozen::emailNumberFirst);
    out.push_back('@');
    out.append(frozen::emailDomain);
}

// Uses bytes 0 and 1 as appendEmail does, but under another prefix, so a person's fake name and
// the name in the fake e-mail are chosen independently.
std::string DeterministicScrubber::fakeFullName(std::string_view value) const {
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimBlanksTabsAndLineFeeds(valid.view()));
    const Sha256Digest d = hmacBytes("fullname:", normalised.view());
    const std::string_view first = firstNames[d[0] % 64];
    const std::string_view last = lastNames[d[1] % 64];
    std::string out;
    out.reserve(first.size() + 1 + last.size());
    out.append(first);
    out.push_back(' ');
    out.append(last);
    return out;
}

// The index comes from byte 1, not byte 0. Moving it would change the first names already handed
// out for a salt.
std::string DeterministicScrubber::fakeFirstName(std::string_view value) const {
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimBlanksTabsAndLineFeeds(valid.view()));
    const Sha256Digest d = hmacBytes("fname:", normalised.view());
    return std::string(firstNames[d[1] % 64]);
}

std::string DeterministicScrubber::fakeLastName(std::string_view value) const {
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimBlanksTabsAndLineFeeds(valid.view()));
    const Sha256Digest d = hmacBytes("lname:", normalised.view());
    return std::string(lastNames[d[1] % 64]);
}

// Keeps the layout and swaps the digits. "555-010-4821" keeps its dashes; the middle group becomes
// the fixed exchange digit three times and the other seven digits come from the digest. The
// punctuation is hashed too, so the same number written "(555) 010-4821" gets other digits.
std::string DeterministicScrubber::fakePhone(std::string_view value) const {
    const utf8::ValidText valid(value);
    const std::string_view trimmed = unicode::trimBlanksTabsAndLineFeeds(valid.view());
    const Sha256Digest d = hmacBytes("phone:", trimmed);

    // Valid UTF-8 never holds an ASCII byte inside a multi-byte sequence, so copying every
    // non-digit byte copies every other scalar unchanged.
    std::string out(trimmed);
    std::size_t k = 0;
    for (char& c : out) {
        if (!isAsciiDigit(c)) continue;
        unsigned digit;
        if (k == 0) {
            // Gives 1 to 9, so the number does not begin with a zero.
            digit = d[0] % 9 + 1;
        } else if (k >= 3 && k <= 5) {
            digit = frozen::phoneExchangeDigit;
        } else {
            // The index wraps after 32 digits, which keeps longer input within the digest.
            digit = d[k % 32] % 10;
        }
        c = static_cast<char>('0' + digit);
        ++k;
    }
    // Text such as "unknown" has no digit to replace and would pass through as it is, so a fixed
    // stem and two digits take its place.
    if (k == 0) {
        out.clear();
        out.append(frozen::phoneWithoutDigits);
        appendTwoDigits(out, d[0] % 100);
    }
    return out;
}

// The input is not parsed as an address, so other text gets a fake address too. Byte 0 picks the
// network and byte 1 the host; the 4 in the reserve covers a full stop and up to three digits.
std::string DeterministicScrubber::fakeIPv4(std::string_view value) const {
    const utf8::ValidText valid(value);
    const std::string_view trimmed = unicode::trimBlanksTabsAndLineFeeds(valid.view());
    const Sha256Digest d = hmacBytes("ip:", trimmed);
    const std::string_view prefix = rfc5737Prefixes[d[0] % 3];
    std::string out;
    out.reserve(prefix.size() + 4);
    out.append(prefix);
    out.push_back('.');
    appendDecimal(out, d[1] % frozen::ipv4HostCount + frozen::ipv4HostFirst);
    return out;
}

// The result has sixteen digits whatever the length of the input. Separators inside the value are
// hashed with it, so the dashed and the plain spelling of one card get different fakes.
std::string DeterministicScrubber::fakeCreditCard(std::string_view value) const {
    const utf8::ValidText valid(value);
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(valid.view());
    const Sha256Digest d = hmacBytes("cc:", trimmed);

    std::array<unsigned, 16> digits{};
    std::copy(frozen::cardPrefix.begin(), frozen::cardPrefix.end(), digits.begin());
    // Eleven digits after a four-digit prefix fill places 0 to 14 and leave place 15 for the check
    // digit.
    for (std::size_t i = 0; i < 11; ++i) digits[frozen::cardPrefix.size() + i] = d[i] % 10;
    // Luhn: the check digit will sit to the right, so the rightmost of the fifteen is doubled.
    unsigned sum = 0;
    for (std::size_t fromRight = 0; fromRight < 15; ++fromRight) {
        unsigned digit = digits[14 - fromRight];
        if (fromRight % 2 == 0) {
            digit *= 2;
            // Taking off 9 equals adding the two digits of the product: 7 doubles to 14, and both
            // 1 + 4 and 14 - 9 give 5.
            if (digit > 9) digit -= 9;
        }
        sum += digit;
    }
    // A sum of 67 gives 3, which brings the total to 70. The outer modulo turns the 10 left by a
    // sum ending in 0 into 0.
    digits[15] = (10 - sum % 10) % 10;

    char separator = '\0';
    // Just the kind of separator is taken over, with a dash winning over a blank. The groups have
    // four digits even if the input was grouped otherwise.
    if (trimmed.find('-') != std::string_view::npos) {
        separator = '-';
    } else if (trimmed.find(' ') != std::string_view::npos) {
        separator = ' ';
    }
    // Sixteen digits and three separators, which go in before digits 4, 8 and 12.
    std::array<char, 19> text{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (separator != '\0' && i > 0 && i % 4 == 0) text[length++] = separator;
        text[length++] = static_cast<char>('0' + digits[i]);
    }
    return std::string(text.data(), length);
}

// appendDecimal adds no leading zeros, so the widths of group and serial depend on frozen ranges
// that begin at a full-width number. Byte 0 gives the group, bytes 1 and 2 the serial.
std::string DeterministicScrubber::fakeSSN(std::string_view value) const {
    const utf8::ValidText valid(value);
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(valid.view());
    const Sha256Digest d = hmacBytes("ssn:", trimmed);
    std::string out;
    out.reserve(11);
    out.append(frozen::ssnArea);
    appendDecimal(out, d[0] % frozen::ssnGroupCount + frozen::ssnGroupFirst);
    out.push_back('-');
    appendDecimal(out, be16(d, 1, 2) % frozen::ssnSerialCount + frozen::ssnSerialFirst);
    return out;
}

std::string DeterministicScrubber::fakeAddress(std::string_view value) const {
    std::string out;
    appendAddress(value, out);
    return out;
}

// Bytes 0 and 1 give the house number, 2 the street, 3 the city and 4 to 7 the postal code. The
// parts are drawn independently, so the postal code need not belong to the city.
void DeterministicScrubber::appendAddress(std::string_view value, std::string& out) const {
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimWhitespaceAndNewlines(valid.view()));
    const Sha256Digest d = hmacBytes("addr:", normalised.view());
    const std::string_view street = streets[d[2] % 16];
    const std::string_view city = cities[d[3] % 12];
    out.reserve(out.size() + 4 + 1 + street.size() + 2 + city.size() + 1 + 5);
    appendDecimal(out, be16(d, 0, 1) % frozen::houseNumberCount + frozen::houseNumberFirst);
    out.push_back(' ');
    out.append(street);
    out.append(", ");
    out.append(city);
    out.push_back(' ');
    appendDecimal(out, uint32(d, 4) % frozen::postalCodeCount + frozen::postalCodeFirst);
}

std::string DeterministicScrubber::fakeUUID(std::string_view value) const {
    std::string out;
    appendUUID(value, out);
    return out;
}

// Case is dropped before hashing, so the upper-case and lower-case spellings of one UUID share a
// fake. The first 16 of the 32 digest bytes form the result.
void DeterministicScrubber::appendUUID(std::string_view value, std::string& out) const {
    const utf8::ValidText valid(value);
    const LowercasedText normalised(unicode::trimWhitespaceAndNewlines(valid.view()));
    Sha256Digest d = hmacBytes("uuid:", normalised.view());
    // Version 4, RFC 4122 variant.
    d[6] = static_cast<std::uint8_t>((d[6] & 0x0F) | 0x40);
    // Sets the top two bits to 10: 0xFF becomes 0xBF, so the fourth group starts with 8, 9, a or
    // b.
    d[8] = static_cast<std::uint8_t>((d[8] & 0x3F) | 0x80);
    std::array<char, 36> text{};
    std::size_t length = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 form: 32 hex digits and 4 dashes
        // fill the 36 places.
        if (i == 4 || i == 6 || i == 8 || i == 10) text[length++] = '-';
        text[length++] = hexDigits[d[i] >> 4];
        text[length++] = hexDigits[d[i] & 0x0F];
    }
    out.append(text.data(), text.size());
}

// Moves the date in the first ten characters by a number of days taken from the digest and keeps
// what follows, such as a time. With a shift of 20, "1988-03-14 08:00" becomes "1988-04-03 08:00".
// Text that does not read as a date comes back unchanged, outer blanks included, while a shifted
// result is trimmed.
std::string DeterministicScrubber::shiftDate(std::string_view value) const {
    const utf8::ValidText valid(value);
    const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(valid.view());
    const std::optional<std::size_t> headLength = unicode::graphemePrefixLength(trimmed, 10);
    if (!headLength) return std::string(value);
    const std::string_view head = trimmed.substr(0, *headLength);

    std::array<std::int64_t, 3> parts{};
    std::size_t partCount = 0;
    std::size_t pos = 0;
    // Runs up to and including head.size(), so a dash at the very end yields one last empty piece.
    // Empty pieces are skipped: "-1988-3-14" still reads as 1988, 3 and 14. A fourth piece or a
    // non-digit ends the attempt.
    while (pos <= head.size()) {
        std::size_t dash = head.find('-', pos);
        if (dash == std::string_view::npos) dash = head.size();
        const std::string_view piece = head.substr(pos, dash - pos);
        if (!piece.empty()) {
            if (partCount == parts.size()) return std::string(value);
            const std::optional<std::int64_t> number = parseDatePiece(piece);
            if (!number) return std::string(value);
            parts[partCount++] = *number;
        }
        pos = dash + 1;
    }
    if (partCount != parts.size()) return std::string(value);
    const auto [yearNumber, monthNumber, dayNumber] = parts;
    // These limits also keep the casts below within range.
    if (yearNumber < 1900 || yearNumber > 2200 || monthNumber < 1 || monthNumber > 12 || dayNumber < 1 ||
        dayNumber > 31) {
        return std::string(value);
    }

    // A day past the month's end (the 30th of February) rolls over into the next month, the way
    // lenient calendar arithmetic reads it: count days from the first of the month.
    using namespace std::chrono;
    const sys_days firstOfMonth{year{static_cast<int>(yearNumber)} / month{static_cast<unsigned>(monthNumber)} /
                                day{1}};
    // For "2023-02-30" this is 1 February plus 29 days, which is 2 March.
    const sys_days date = firstOfMonth + days{dayNumber - 1};

    // Only the date part is hashed, so timestamps that share the same date text move by the same
    // number of days and keep their order within the day.
    const Sha256Digest d = hmacBytes("date:", head);
    int shift = static_cast<int>(d[0] % frozen::dateShiftCount) + frozen::dateShiftFirst;
    // A shift of zero would hand back the real date, so another shift replaces it.
    if (shift == 0) shift = frozen::dateShiftInsteadOfZero;
    const year_month_day shifted{date + days{shift}};

    // The year stays within 1869 to 2231, so four digits always suffice.
    const std::string_view rest = trimmed.substr(head.size());
    // By now the head is known to be ten ASCII bytes, digits and dashes, so the new date takes
    // exactly its place before the rest.
    std::string out(10 + rest.size(), '\0');
    // A chrono year converts to int, not to unsigned, hence the double cast; month and day convert
    // directly.
    const auto yearValue = static_cast<unsigned>(static_cast<int>(shifted.year()));
    const auto monthValue = static_cast<unsigned>(shifted.month());
    const auto dayValue = static_cast<unsigned>(shifted.day());
    out[0] = static_cast<char>('0' + yearValue / 1000 % 10);
    out[1] = static_cast<char>('0' + yearValue / 100 % 10);
    out[2] = static_cast<char>('0' + yearValue / 10 % 10);
    out[3] = static_cast<char>('0' + yearValue % 10);
    out[4] = '-';
    out[5] = static_cast<char>('0' + monthValue / 10);
    out[6] = static_cast<char>('0' + monthValue % 10);
    out[7] = '-';
    out[8] = static_cast<char>('0' + dayValue / 10);
    out[9] = static_cast<char>('0' + dayValue % 10);
    rest.copy(out.data() + 10, rest.size());
    return out;
}

}  // namespace veilbrook
