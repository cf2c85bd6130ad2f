#pragma once

// The numbers and texts that fix the shape of every fake DeterministicScrubber makes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace veilbrook {

// FROZEN. These numbers fix the shape and the value of every fake: changing any one of them
// changes the fakes of every salt, so recipes and earlier runs no longer produce the same
// output and joins between old and new scrubs break. Each range is written as its first value
// and its count of values.
namespace frozen {

// Under the reserved testing top-level domain, so a fake address can never reach a real inbox.
constexpr std::string_view emailDomain = "example.test";
// The number in first.last.N@example.test: sixteen decimal digits drawn from digest bytes 2 to 9
// (a 64-bit number; the modulo bias is below 10^-3 and harmless). With the 64 x 64 name pairs
// that is 4096 x 9 x 10^15 = 3.7 x 10^19 fakes, so the chance that any two of 10^7 distinct
// addresses share a fake is about n^2 / 2N = 1.4 x 10^-6 (10^8 addresses: 1.4 x 10^-4), and a
// UNIQUE e-mail column stays unique.
constexpr std::uint64_t emailNumberFirst = 1'000'000'000'000'000;
constexpr std::uint64_t emailNumberCount = 9'000'000'000'000'000;

// hmacHash, and a JSON leaf without a telling key: "vb_" and 16 hexadecimal digits; a JSON
// leaf under a token, key, secret, jwt or password key: "scrubbed_tok_" and 16 digits.
constexpr std::string_view hashPrefix = "vb_";
constexpr std::string_view tokenPrefix = "scrubbed_tok_";
constexpr std::size_t hashBytes = 8;

constexpr std::string_view phoneWithoutDigits = "+1-555-01";
// Digits 3 to 5 of a faked phone number are this fixed exchange digit (555).
constexpr unsigned phoneExchangeDigit = 5;

constexpr unsigned ipv4HostFirst = 1;
constexpr unsigned ipv4HostCount = 253;

constexpr std::array<unsigned, 4> cardPrefix{4, 2, 4, 2};

constexpr std::string_view ssnArea = "000-";
constexpr unsigned ssnGroupFirst = 10;
constexpr unsigned ssnGroupCount = 89;
constexpr unsigned ssnSerialFirst = 1000;
constexpr unsigned ssnSerialCount = 9000;

constexpr unsigned houseNumberFirst = 100;
constexpr unsigned houseNumberCount = 9800;
constexpr unsigned postalCodeFirst = 10001;
constexpr unsigned postalCodeCount = 89000;

// Days added to a date: dateShiftFirst to dateShiftFirst + dateShiftCount - 1, never 0.
constexpr int dateShiftFirst = -30;
constexpr int dateShiftCount = 60;
constexpr int dateShiftInsteadOfZero = 7;

}  // namespace frozen

}  // namespace veilbrook
