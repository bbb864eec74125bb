// Storing N distinct cookies, as a hostile site sends them: answers of 1,000 Set-Cookie lines
// each, a request between two answers. Linear storing shows as a flat time per cookie from
// 1k to 100k. One host fills a single domain; many hosts (10 cookies each) fill the whole
// store and evict across domains.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "job/cookie_jar.h"

namespace {

constexpr int kCookiesPerAnswer = 1'000;

std::vector<std::string> MakeSetCookies(int count) {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        lines.push_back("c" + std::to_string(i) + "=v" + std::to_string(i) + "; Path=/");
    }
    return lines;
}

void StoreAll(benchmark::State& state, int cookies_per_host) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> lines = MakeSetCookies(count);
    std::vector<kestrova::HttpAddress> hosts;
    for (int h = 0; h * cookies_per_host < count; ++h) {
        hosts.push_back({"h" + std::to_string(h) + ".forms.example", 80, "/form.doc"});
    }
    for (auto _ : state) {
        kestrova::CookieJar jar([] { return std::time_t{1'700'000'000}; });
        std::size_t sent = 0;
        for (int i = 0; i < count; ++i) {
            const kestrova::HttpAddress& host =
                hosts[static_cast<std::size_t>(i / cookies_per_host)];
            jar.Store(host, lines[static_cast<std::size_t>(i)]);
            if ((i + 1) % kCookiesPerAnswer == 0) sent += jar.HeaderFor(host).size();
        }
        benchmark::DoNotOptimize(sent);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_StoreOneHost(benchmark::State& state) { StoreAll(state, 1 << 30); }
void BM_StoreManyHosts(benchmark::State& state) { StoreAll(state, 10); }

}  // namespace

BENCHMARK(BM_StoreOneHost)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreManyHosts)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
