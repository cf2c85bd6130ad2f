/*
 * Appends made-up values to a string the caller owns and never clears it, so a row can be built up
 * piece by piece. The random values come from the caller's Random, and each draw moves its state
 * on. Adding, removing or reordering a draw therefore changes the values generated after it, and
 * with them the data that runs are compared on.
 */
#include "SyntheticPeople.h"

#include <charconv>

namespace veilbrook::bench {

void appendNumber(std::string& out, std::uint64_t value, int minimumDigits) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    // 42 with a minimum of 4 gets two zeros, giving 0042. A number already long enough makes pad
    // zero or negative and is written whole.
    for (int pad = minimumDigits - static_cast<int>(end - digits.data()); pad > 0; --pad) out.push_back('0');
    out.append(digits.data(), end);
}

void appendHex(std::string& out, std::uint64_t value, int digits) {
    static constexpr char hex[] = "0123456789abcdef";
    // Goes from the highest wanted digit down: three digits use shifts 8, 4 and 0, so 0xABCDE
    // gives "cde". More than 16 digits would shift past the width of the value.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

void appendLowercase(std::string& out, std::string_view text) {
    for (const char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
}

void appendUUID(std::string& out, Random& random) {
    appendHex(out, random.next(), 8);
    out.push_back('-');
    appendHex(out, random.next(), 4);
    // The fixed 4 is the UUID's version and the a below its variant, so those two groups draw only
    // three digits each.
    out.append("-4");
    appendHex(out, random.next(), 3);
    out.append("-a");
    appendHex(out, random.next(), 3);
    out.push_back('-');
    appendHex(out, random.next(), 12);
}

void appendEmail(std::string& out, std::string_view firstName, Random& random) {
    appendLowercase(out, firstName);
    out.push_back('.');
    appendNumber(out, random.next() % 100000);
    out.append("@example.com");
}

void appendPhone(std::string& out, Random& random) {
    out.append("+1-");
    // 200 to 999 has three digits already, so this group needs no padding, unlike the two after
    // it.
    appendNumber(out, 200 + random.next() % 800);
    out.push_back('-');
    appendNumber(out, random.next() % 1000, 3);
    out.push_back('-');
    appendNumber(out, random.next() % 10000, 4);
}

void appendDate(std::string& out, Random& random) {
    appendNumber(out, 2015 + random.next() % 10);
    out.push_back('-');
    appendNumber(out, 1 + random.next() % 12, 2);
    out.push_back('-');
    // Stopping at 28 gives a valid day in any month, February included.
    appendNumber(out, 1 + random.next() % 28, 2);
}

void appendDateTime(std::string& out, Random& random) {
    appendDate(out, random);
    out.push_back(' ');
    appendNumber(out, random.next() % 24, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
    out.push_back(':');
    appendNumber(out, random.next() % 60, 2);
}

void appendAmount(std::string& out, Random& random) {
    appendNumber(out, random.next() % 100000);
    out.push_back('.');
    appendNumber(out, random.next() % 100, 2);
}

}  // namespace veilbrook::bench
