// How many of 10^7 distinct e-mail addresses share their fake with an earlier one: the figure
// that decides whether a UNIQUE e-mail column survives a scrub. Run on its own with
//     veilbrook_kernels_bench --benchmark_filter=EmailCollisions
// It takes a few seconds and about 250 MB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Engines/DeterministicScrubber.h"

namespace veilbrook {
namespace {

// A fake first.last.N@domain packed into (name pair, N), so ten million of them fit in memory.
using PackedFake = std::pair<std::uint32_t, std::uint64_t>;

void BM_EmailCollisionsAmongDistinctOriginals(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const DeterministicScrubber scrubber{"collision-count-salt"};
    std::int64_t collisions = 0;
    for (auto _ : state) {
        std::unordered_map<std::string, std::uint32_t> namePairs;
        std::vector<PackedFake> fakes;
        fakes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string fake = scrubber.fakeEmail("customer" + std::to_string(i) + "@shop.example");
            const std::size_t numberStart = fake.rfind('.', fake.find('@')) + 1;
            const auto pair = namePairs.try_emplace(fake.substr(0, numberStart),
                                                    static_cast<std::uint32_t>(namePairs.size()));
            fakes.emplace_back(pair.first->second, std::stoull(fake.substr(numberStart)));
        }
        std::sort(fakes.begin(), fakes.end());
        collisions = 0;
        for (std::size_t i = 1; i < fakes.size(); ++i) {
            if (fakes[i] == fakes[i - 1]) ++collisions;
        }
    }
    state.counters["originals"] = static_cast<double>(count);
    state.counters["collisions"] = static_cast<double>(collisions);
}

BENCHMARK(BM_EmailCollisionsAmongDistinctOriginals)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace veilbrook
