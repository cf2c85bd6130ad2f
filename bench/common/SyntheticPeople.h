#pragma once

// Invented customer values shared by the benchmark data generators: a seeded random source,
// number formatting, and the names, e-mails, phones, dates and amounts of made-up people. Each
// generator wraps these in its own file format; the fixed seed keeps runs comparable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veilbrook::bench {

// xorshift64*: fast and good enough to keep every value distinct in practice.
class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    template <std::size_t N>
    std::string_view pick(const std::array<std::string_view, N>& values) {
        return values[next() % N];
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

inline constexpr std::array<std::string_view, 12> firstNames{"Ann",    "Bob",  "Chiara", "Dmitri", "Eve",   "Fatima",
                                                             "Gustav", "Hana", "Ilse",   "José",   "Kwame", "Lena"};
inline constexpr std::array<std::string_view, 10> lastNames{"Smith", "Müller", "Okafor", "Rossi",  "Tanaka",
                                                            "Novak", "García", "Olsen",  "Dubois", "Kowalski"};
inline constexpr std::array<std::string_view, 6> cities{"Springfield", "Zürich", "Lagos", "Osaka", "Porto", "Tromsø"};
inline constexpr std::array<std::string_view, 3> statuses{"active", "suspended", "closed"};

// Decimal, zero-padded on the left to `minimumDigits`.
void appendNumber(std::string& out, std::uint64_t value, int minimumDigits = 1);
// The low `digits` hex digits of `value`, lower case.
void appendHex(std::string& out, std::uint64_t value, int digits);
// ASCII capitals folded to lower case; other bytes (UTF-8 included) kept.
void appendLowercase(std::string& out, std::string_view text);

// "9f86d081-884c-4d63-a5ab-6d9e0cbe6f0e": a version-4 shaped UUID.
void appendUUID(std::string& out, Random& random);
// "ann.48213@example.com": the first name and a random number.
void appendEmail(std::string& out, std::string_view firstName, Random& random);
// "+1-415-042-7731"
void appendPhone(std::string& out, Random& random);
// "2019-04-17", within 2015 to 2024.
void appendDate(std::string& out, Random& random);
// "2019-04-17 08:03:59"
void appendDateTime(std::string& out, Random& random);
// "48213.07": a balance or total below 100,000 with two decimals.
void appendAmount(std::string& out, Random& random);

}  // namespace veilbrook::bench
