// The HTML listing reader: pages of 5,000 and 10,000 entries (the reading must stay linear),
// the same 2008 page read by its markers and as HTML, and each hostile page against a plain
// page of the same size. scripts/bench-html-listing.sh prints the ratios and peak memory.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/html_pages.h"
#include "job/address.h"
#include "job/html_listing.h"
#include "job/listing.h"

namespace {

using kestrova::bench::HostileHtmlPage;
using kestrova::bench::MarkerPage;
using kestrova::bench::PlainHtmlPage;
using kestrova::bench::PlainHtmlPageOfSize;

const kestrova::HttpAddress kAddress =
    kestrova::ResolveAddress(nullptr, "http://forms.example.gov.cn/zlsq/bgxz/").value();

void ReadHtml(benchmark::State& state, const std::string& page) {
    std::size_t forms = 0;
    for (auto _ : state) {
        forms = kestrova::ReadHtmlListing(page, kAddress, "text/html").forms.size();
        benchmark::DoNotOptimize(forms);
    }
    state.counters["forms"] = static_cast<double>(forms);
    state.counters["bytes"] = static_cast<double>(page.size());
}

void BM_HtmlEntries(benchmark::State& state) {
    ReadHtml(state, PlainHtmlPage(static_cast<int>(state.range(0))));
}

// The 2008 page, by its markers (the region cut, then the walk) and as a web page.
void BM_MarkerPageByMarkers(benchmark::State& state) {
    const std::string page = MarkerPage(static_cast<int>(state.range(0)));
    std::size_t forms = 0;
    for (auto _ : state) {
        forms = 0;
        const std::string region = kestrova::FormsRegion(page);
        kestrova::WalkEntries(region, [&](const kestrova::FormEntry&) {
            ++forms;
            return true;
        });
        benchmark::DoNotOptimize(forms);
    }
    state.counters["forms"] = static_cast<double>(forms);
    state.counters["bytes"] = static_cast<double>(page.size());
}

void BM_MarkerPageAsHtml(benchmark::State& state) {
    ReadHtml(state, MarkerPage(static_cast<int>(state.range(0))));
}

void Hostile(benchmark::State& state, const char* kind) { ReadHtml(state, HostileHtmlPage(kind)); }

void Plain(benchmark::State& state, const char* kind) {
    ReadHtml(state, PlainHtmlPageOfSize(HostileHtmlPage(kind).size()));
}

BENCHMARK(BM_HtmlEntries)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerPageByMarkers)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkerPageAsHtml)->Arg(5'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, nested, "nested")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Plain, nested, "nested")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, links, "links")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Plain, links, "links")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, title, "title")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Plain, title, "title")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
