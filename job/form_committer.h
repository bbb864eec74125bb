#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job/part_file.h"

namespace kestrova {

// Gives complete forms their final names on a thread of its own: each form's bytes are
// synced to the disk first, so a power cut never leaves a short file under a final name.
// Syncing takes longer than a small form takes to arrive, so it runs beside the downloads,
// and forms that finish while a sync is under way are synced together.
//
// All calls come from the job's thread.
class FormCommitter {
  public:
    struct Outcome {
        // Committed: synced and under its final name. Name taken: something took the final
        // name meanwhile and the form was dropped. A failure: the disk could not keep it, and
        // nothing is under the final name.
        Result<PartFile::Committed> result;
        std::size_t tag = 0;  // as handed over: the caller's own key for the form
    };

    explicit FormCommitter(std::string folder);
    ~FormCommitter();  // commits whatever was handed over, then returns
    FormCommitter(const FormCommitter&) = delete;
    FormCommitter& operator=(const FormCommitter&) = delete;

    // Hands a complete form over; waits while many are still being committed, which bounds
    // the files held open (queued and being synced together). The tag comes back in the
    // form's outcome.
    void Submit(PartFile file, std::size_t tag);

    // Whether a form for this final path was handed over and is not committed yet: the name
    // counts as taken, so that a listing naming one target twice skips the second.
    [[nodiscard]] bool InFlight(const std::string& final_path) const;

    // The forms whose commit has ended since the last call, in the order handed over.
    [[nodiscard]] std::vector<Outcome> TakeEnded();

    // Waits for every form handed over, then syncs the folder so that the new names last;
    // returns the outcomes not yet taken.
    [[nodiscard]] std::vector<Outcome> Finish();

  private:
    struct Pending {
        PartFile file;
        std::size_t tag;
    };
    static constexpr std::size_t kMaxOpenFiles = 256;
    static constexpr std::size_t kBatchSize = 64;
    static constexpr std::chrono::milliseconds kGatherTime{10};

    void Run();
    void CommitBatch(std::vector<Pending>& batch);

    std::string folder_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Pending> queue_;
    std::multiset<std::string> in_flight_;
    std::vector<Outcome> ended_;
    bool stopping_ = false;
    bool finishing_ = false;
    std::size_t committing_ = 0;  // forms taken from the queue, files still open
    std::thread thread_;          // last: it starts once everything above exists
};

}  // namespace kestrova
