// 10,000 log lines into the real window: handed off from a job thread (which waits for each
// line to be appended) against appended directly on the UI thread. Both include decoding
// the GBK line; the difference is the cost of the hand-off. The window is shown on Qt's
// offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <string>
#include <thread>
#include <vector>

#include "app/frmmain.h"
#include "app/log_sink.h"
#include "text/gbk.h"

namespace {

constexpr int kLines = 10000;

// Lines as a job writes them: "开始下载<title>..." in GBK.
const std::vector<std::string>& Lines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kLines; ++i) {
            out.push_back(
                kestrova::Utf8ToGbk("开始下载发明专利请求书" + std::to_string(i) + "...").value());
        }
        return out;
    }();
    return lines;
}

// Starts each iteration from the empty log a press leaves, with the window painted.
void ResetLog(kestrova::Tfrmmain& window) {
    window.Memo1->clear();
    QCoreApplication::processEvents();
}

void BM_AppendOnUiThread(benchmark::State& state) {
    kestrova::Tfrmmain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    for (auto _ : state) {
        state.PauseTiming();
        ResetLog(window);
        state.ResumeTiming();
        for (const std::string& line : Lines()) {
            window.AppendMessage(QString::fromStdString(kestrova::GbkToUtf8Lossy(line)));
        }
        // The repaint the lines cause, as the hand-off's event loop does it too.
        QCoreApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_HandOffFromJobThread(benchmark::State& state) {
    kestrova::Tfrmmain window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    const std::shared_ptr<kestrova::LogSink> sink = window.log_sink();
    for (auto _ : state) {
        state.PauseTiming();
        ResetLog(window);
        state.ResumeTiming();
        QEventLoop loop;
        std::thread job([&] {
            for (const std::string& line : Lines()) sink->Deliver(line);
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        job.join();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_AppendOnUiThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HandOffFromJobThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
