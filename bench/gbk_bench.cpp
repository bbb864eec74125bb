// The GBK conversions on texts the size of a form title, as the job converts one per listed
// form (its file name) and the front ends one per log line.
#include <benchmark/benchmark.h>

#include <string>

#include "text/gbk.h"

namespace {

// 发明专利请求书 and its GBK bytes.
const std::string kUtf8Title =
    "\xE5\x8F\x91\xE6\x98\x8E\xE4\xB8\x93\xE5\x88\xA9\xE8\xAF\xB7"
    "\xE6\xB1\x82\xE4\xB9\xA6";
const std::string kGbkTitle = "\xB7\xA2\xC3\xF7\xD7\xA8\xC0\xFB\xC7\xEB\xC7\xF3\xCA\xE9";

void BM_GbkToUtf8(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrova::GbkToUtf8(kGbkTitle));
}

void BM_Utf8ToGbk(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrova::Utf8ToGbk(kUtf8Title));
}

void BM_GbkToUtf8Lossy(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kestrova::GbkToUtf8Lossy(kGbkTitle));
}

BENCHMARK(BM_GbkToUtf8);
BENCHMARK(BM_Utf8ToGbk);
BENCHMARK(BM_GbkToUtf8Lossy);

}  // namespace

BENCHMARK_MAIN();
