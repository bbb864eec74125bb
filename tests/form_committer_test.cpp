#include "job/form_committer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "job/part_file.h"
#include "tests/support/temp_folder.h"

namespace kestrova {
namespace {

using testing::TempFolder;

// Starts and stops a committer `rounds` times in every way a job can: stopped at once,
// stopped with a form still in hand, and finished before being stopped. Returns the forms
// that did not end up under their final names.
int StartAndStop(const TempFolder& folder, int rounds) {
    int lost = 0;
    for (int round = 0; round < rounds; ++round) {
        const std::string final_path = folder.str() + "/form" + std::to_string(round);
        FormCommitter committer(folder.str());
        if (round % 3 == 0) continue;  // nothing handed over
        auto file = PartFile::Open(final_path);
        if (!file || !file->Write("bytes").ok()) {
            ++lost;
            continue;
        }
        committer.Submit(std::move(*file), 0);
        if (round % 3 == 1) continue;  // the destructor commits it
        for (const FormCommitter::Outcome& outcome : committer.Finish()) {
            if (!outcome.result || *outcome.result != PartFile::Committed::kCommitted) ++lost;
        }
    }
    return lost;
}

// A committer's thread meets its stop at every point of its life, so a lost wake-up or a
// join that waits for itself shows as a hang. The rounds run on a thread of their own under
// a watchdog: a hang fails the test instead of holding up the suite.
TEST(FormCommitter, StartsAndStopsManyTimesWithoutHanging) {
    constexpr int kRounds = 300;
    constexpr auto kBudget = std::chrono::seconds(30);
    auto folder = std::make_shared<TempFolder>();
    std::packaged_task<int()> rounds([folder] { return StartAndStop(*folder, kRounds); });
    std::future<int> lost = rounds.get_future();
    std::thread runner(std::move(rounds));
    if (lost.wait_for(kBudget) != std::future_status::ready) {
        // Left running: joining it would hang the suite. It owns what it uses.
        runner.detach();
        FAIL() << "starting and stopping a committer " << kRounds << " times took over "
               << kBudget.count() << " s: a stop hangs";
    }
    runner.join();
    EXPECT_EQ(lost.get(), 0);
    for (int round = 0; round < kRounds; ++round) {
        if (round % 3 == 0) continue;
        EXPECT_TRUE(std::filesystem::exists(folder->path() / ("form" + std::to_string(round))))
            << round;
    }
}

}  // namespace
}  // namespace kestrova
