// Cost of one fake per strategy on short ASCII values, and of one JSON cell with and without paths.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Engines/DeterministicScrubber.h"

namespace veilbrook {
namespace {

const DeterministicScrubber& benchScrubber() {
    static const DeterministicScrubber scrubber{"8f14e45fceea167a5a36dedd4bea2543b2c1f0d6a7e9c3b5d4f2a1e0c9b8a7f6"};
    return scrubber;
}

// A few inputs per strategy, rotated so that every iteration hashes a different value.
template <std::size_t N>
void runStrategy(benchmark::State& state, ScrubStrategy strategy, const std::array<std::string_view, N>& inputs) {
    const DeterministicScrubber& scrubber = benchScrubber();
    const std::vector<std::string> noPaths;
    std::size_t next = 0;
    for (auto _ : state) {
        auto result = scrubber.scrubNonNull(inputs[next], strategy, noPaths);
        benchmark::DoNotOptimize(result);
        next = next + 1 == N ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr std::array<std::string_view, 4> emails{"jane.doe@corp.com", "j.smith@example.org", "MAX@Mail.Test",
                                                 "a.b.c@d.io"};
constexpr std::array<std::string_view, 4> names{"Jane Doe", "John Smith", "Ana Lucia", "Bo Kim"};
constexpr std::array<std::string_view, 4> phones{"(415) 555-0199", "+44 20 7946 0958", "555.123.4567", "n/a"};
constexpr std::array<std::string_view, 4> ips{"10.0.0.1", "192.168.1.20", "172.16.254.3", "8.8.8.8"};
constexpr std::array<std::string_view, 4> cards{"4111-1111-1111-1111", "5500 0000 0000 0004", "340000000000009",
                                                "6011000000000004"};
constexpr std::array<std::string_view, 4> ssns{"123-45-6789", "987-65-4321", "078-05-1120", "219-09-9999"};
constexpr std::array<std::string_view, 4> addresses{"1 Infinite Loop", "742 Evergreen Terrace", "221B Baker St",
                                                    "10 Downing St"};
constexpr std::array<std::string_view, 4> uuids{
    "123e4567-e89b-12d3-a456-426614174000", "6F9619FF-8B86-D011-B42D-00C04FC964FF",
    "00000000-0000-0000-0000-000000000001", "c9bf9e57-1685-4c89-bafb-ff5af830be8a"};
constexpr std::array<std::string_view, 4> dates{"2024-02-29", "1987-06-15 08:30:00", "2001-09-11", "1999-12-31"};
constexpr std::array<std::string_view, 4> secrets{"hunter2", "sk_live_abc123", "correct horse", "token-xyz"};

void BM_Email(benchmark::State& state) { runStrategy(state, ScrubStrategy::deterministicEmail, emails); }
void BM_FullName(benchmark::State& state) { runStrategy(state, ScrubStrategy::fullName, names); }
void BM_FirstName(benchmark::State& state) { runStrategy(state, ScrubStrategy::firstName, names); }
void BM_LastName(benchmark::State& state) { runStrategy(state, ScrubStrategy::lastName, names); }
void BM_Phone(benchmark::State& state) { runStrategy(state, ScrubStrategy::phone, phones); }
void BM_IPv4(benchmark::State& state) { runStrategy(state, ScrubStrategy::ipv4, ips); }
void BM_CreditCard(benchmark::State& state) { runStrategy(state, ScrubStrategy::creditCard, cards); }
void BM_SSN(benchmark::State& state) { runStrategy(state, ScrubStrategy::ssn, ssns); }
void BM_Address(benchmark::State& state) { runStrategy(state, ScrubStrategy::address, addresses); }
void BM_UUID(benchmark::State& state) { runStrategy(state, ScrubStrategy::uuid, uuids); }
void BM_DateShift(benchmark::State& state) { runStrategy(state, ScrubStrategy::dateShift, dates); }
void BM_HmacHash(benchmark::State& state) { runStrategy(state, ScrubStrategy::hmacHash, secrets); }
void BM_ConstantRedact(benchmark::State& state) { runStrategy(state, ScrubStrategy::constantRedact, secrets); }

BENCHMARK(BM_Email);
BENCHMARK(BM_FullName);
BENCHMARK(BM_FirstName);
BENCHMARK(BM_LastName);
BENCHMARK(BM_Phone);
BENCHMARK(BM_IPv4);
BENCHMARK(BM_CreditCard);
BENCHMARK(BM_SSN);
BENCHMARK(BM_Address);
BENCHMARK(BM_UUID);
BENCHMARK(BM_DateShift);
BENCHMARK(BM_HmacHash);
BENCHMARK(BM_ConstantRedact);

// Whole cells through scrub(), as the engines call it: a column of few distinct values, where the
// memo of recent fakes answers, and a column of unique values, where it must stand aside cheaply.
std::vector<std::string> columnValues(std::size_t distinct, std::size_t count, std::string_view stem,
                                      std::string_view suffix) {
    std::vector<std::string> values;
    values.reserve(count);
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t pick = distinct == count ? i : (state >> 33) % distinct;
        values.push_back(std::string(stem) + std::to_string(pick) + std::string(suffix));
    }
    return values;
}

// `intoBuffer`: the overload that reuses one caller's buffer instead of returning a new string.
void runColumn(benchmark::State& state, ScrubStrategy strategy, const std::vector<std::string>& values,
               bool intoBuffer = false) {
    const DeterministicScrubber& scrubber = benchScrubber();
    ColumnRule rule;
    rule.columnName = "c";
    rule.strategy = strategy;
    rule.isEnabled = true;
    std::string buffer;
    std::size_t next = 0;
    for (auto _ : state) {
        if (intoBuffer) {
            benchmark::DoNotOptimize(scrubber.scrub(values[next], rule, buffer));
            benchmark::DoNotOptimize(buffer.data());
        } else {
            auto result = scrubber.scrub(values[next], rule);
            benchmark::DoNotOptimize(result);
        }
        next = next + 1 == values.size() ? 0 : next + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ColumnOfFewNames(benchmark::State& state) {
    static const std::vector<std::string> values = columnValues(120, 1 << 16, "Ann Smith ", "");
    runColumn(state, ScrubStrategy::fullName, values);
}
const std::vector<std::string>& uniqueEmails() {
    static const std::vector<std::string> values = columnValues(1 << 20, 1 << 20, "ann.", "@mail.example");
    return values;
}
void BM_ColumnOfUniqueEmails(benchmark::State& state) {
    runColumn(state, ScrubStrategy::deterministicEmail, uniqueEmails());
}
void BM_ColumnOfUniqueEmailsIntoBuffer(benchmark::State& state) {
    runColumn(state, ScrubStrategy::deterministicEmail, uniqueEmails(), true);
}
void BM_ColumnOfUniquePhones(benchmark::State& state) {
    static const std::vector<std::string> values = columnValues(1 << 20, 1 << 20, "+1-415-", "");
    runColumn(state, ScrubStrategy::phone, values);
}

BENCHMARK(BM_ColumnOfFewNames);
BENCHMARK(BM_ColumnOfUniqueEmails);
BENCHMARK(BM_ColumnOfUniqueEmailsIntoBuffer);
BENCHMARK(BM_ColumnOfUniquePhones);

// A typical profile cell of about 300 bytes.
constexpr std::string_view profileDocument =
    R"({"user": {"id": 48213, "email": "jane.doe@corp.com", "name": "Jane Doe", "phone": "+1 (415) 555-0199"},)"
    R"( "address": {"street": "742 Evergreen Terrace", "city": "Springfield", "zip": "97403"},)"
    R"( "last_login_ip": "203.0.113.77", "plan": "pro", "tags": ["beta", "annual"],)"
    R"( "preferences": {"theme": "dark", "newsletter": true}})";

void BM_ScrubJSONAutomatic(benchmark::State& state) {
    const DeterministicScrubber& scrubber = benchScrubber();
    const std::vector<std::string> noPaths;
    for (auto _ : state) {
        auto result = scrubber.scrubJSON(profileDocument, noPaths);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(profileDocument.size()));
}

void BM_ScrubJSONPaths(benchmark::State& state) {
    const DeterministicScrubber& scrubber = benchScrubber();
    const std::vector<std::string> paths{"$.user.email", "$.user.name", "$.user.phone", "$.address.street",
                                         "$.last_login_ip"};
    for (auto _ : state) {
        auto result = scrubber.scrubJSON(profileDocument, paths);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(profileDocument.size()));
}

BENCHMARK(BM_ScrubJSONAutomatic);
BENCHMARK(BM_ScrubJSONPaths);

}  // namespace
}  // namespace veilbrook
