// The entry walk against one plain search pass over the same page, for 10k to 200k entries,
// and a hostile page (stray "</li>" before one huge entry) against a well-formed page of the
// same size that hands on the same number of records. scripts/bench-listing.sh prints ns per
// entry and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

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
        while ((it = std::search(it, region.end(), marker.begin(), marker.end())) != region.end()) {
            ++n;
            it += static_cast<std::ptrdiff_t>(marker.size());
        }
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Filler that keeps an entry long without adding markers the walk looks for.
constexpr std::string_view kFiller = "<b>padding</b> ";

std::string PaddedEntry(std::size_t size) {
    std::string entry =
        "<li><span class=\"time2\">08-01-15</span><a href=\"/sipo2008/bgxz/1.doc\" "
        "target=\"_blank\" class=a01>\xB1\xED\xB8\xF1</a>";
    const std::string_view end = "</li>\r\n";
    while (entry.size() + end.size() < size) {
        entry.append(kFiller.substr(0, std::min(kFiller.size(), size - entry.size() - end.size())));
    }
    entry += end;
    return entry;
}

constexpr std::size_t kHostileEntryBytes = std::size_t{1} << 20;

// `strays` stray "</li>" before one 1 MiB entry: the walk cuts that entry strays + 1 times.
std::string MakeHostileRegion(int strays) {
    std::string region;
    for (int i = 0; i < strays; ++i) region += "</li>";
    region += PaddedEntry(kHostileEntryBytes);
    return region;
}

// strays + 1 ordinary entries, padded to the hostile page's size.
std::string MakeWellFormedRegion(int strays) {
    const std::size_t size = MakeHostileRegion(strays).size();
    const auto entries = static_cast<std::size_t>(strays) + 1;
    std::string region;
    for (std::size_t i = 0; i < entries; ++i) {
        region += PaddedEntry(size / entries + (i < size % entries ? 1 : 0));
    }
    return region;
}

void WalkAndCount(benchmark::State& state, const std::string& region) {
    std::size_t records = 0;
    for (auto _ : state) {
        records = 0;
        kestrova::WalkEntries(region, [&](const kestrova::FormEntry& e) {
            records += e.title.empty() ? 0 : 1;
            return true;
        });
        benchmark::DoNotOptimize(records);
    }
    state.counters["records"] = static_cast<double>(records);
    state.counters["bytes"] = static_cast<double>(region.size());
}

void BM_WalkHostile(benchmark::State& state) {
    WalkAndCount(state, MakeHostileRegion(static_cast<int>(state.range(0))));
}

void BM_WalkWellFormed(benchmark::State& state) {
    WalkAndCount(state, MakeWellFormedRegion(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_Walk)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPass)->Arg(10'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkHostile)->Arg(8'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWellFormed)->Arg(8'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
