// The entry walk against one plain search pass over the same page, for 10k to 200k entries.
// scripts/bench-listing.sh prints ns per entry and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "job/listing.h"

namespace {

std::string MakeRegion(int entries) {
    std::string region;
    region.reserve(static_cast<std::size_t>(entries) * 110);
    for (int i = 0; i < entries; ++i) {
        region += "<li><span class=\"time2\">08-01-";
        region += std::to_string(10 + i % 20);
        region += "</span><a href=\"/sipo2008/bgxz/";
        region += std::to_string(i);
        region += ".doc\" target=\"_blank\" class=a01>\xB1\xED\xB8\xF1";
        region += std::to_string(i);
        region += "</a></li>\r\n";
    }
    return region;
}

void BM_Walk(benchmark::State& state) {
    const std::string region = MakeRegion(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t n = 0;
        kestrova::WalkEntries(region, [&](const kestrova::FormEntry& e) {
            n += e.title.size();
            return true;
        });
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The floor: one std::search pass for every "</li>" in the page.
void BM_SearchPass(benchmark::State& state) {
    const std::string region = MakeRegion(static_cast<int>(state.range(0)));
    const std::string_view marker = "</li>";
    for (auto _ : state) {
        std::size_t n = 0;
        auto it = region.begin();
        while ((it = std::search(it, region.end(), marker.begin(), marker.end())) !=
               region.end()) {
            ++n;
            it += static_cast<std::ptrdiff_t>(marker.size());
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Walk)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPass)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
