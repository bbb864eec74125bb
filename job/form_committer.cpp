#include "job/form_committer.h"

#include <utility>

#include "job/save_folder.h"

namespace kestrova {

FormCommitter::FormCommitter(std::string folder)
    : folder_(std::move(folder)), thread_([this] { Run(); }) {}

FormCommitter::~FormCommitter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FormCommitter::Submit(PartFile file, std::size_t tag) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() + committing_ < kMaxOpenFiles; });
    in_flight_.insert(file.final_path());
    queue_.push_back({std::move(file), tag});
    lock.unlock();
    changed_.notify_all();
}

bool FormCommitter::InFlight(const std::string& final_path) const {
    const std::lock_guard lock(mutex_);
    return in_flight_.contains(final_path);
}

std::vector<FormCommitter::Outcome> FormCommitter::TakeEnded() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ended_, {});
}

std::vector<FormCommitter::Outcome> FormCommitter::Finish() {
    std::unique_lock lock(mutex_);
    finishing_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return queue_.empty() && committing_ == 0; });
    lock.unlock();
    // A failure here cannot undo the names given; the forms' own bytes are already synced.
    static_cast<void>(SyncFolder(folder_));
    return TakeEnded();
}

void FormCommitter::Run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and nothing left to commit
        // Gathers forms for a moment: one sync for many costs the disk far less than one
        // each, and no form waits long for its name.
        changed_.wait_for(lock, kGatherTime,
                          [&] { return stopping_ || finishing_ || queue_.size() >= kBatchSize; });
        std::vector<Pending> batch;
        while (!queue_.empty()) {
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        committing_ = batch.size();
        lock.unlock();
        CommitBatch(batch);
        lock.lock();
        changed_.notify_all();
    }
}

void FormCommitter::CommitBatch(std::vector<Pending>& batch) {
    // All of a batch is synced, then named: forms that finished while the last batch was
    // being synced share one sync.
    std::vector<PartFile*> files;
    files.reserve(batch.size());
    for (Pending& form : batch) files.push_back(&form.file);
    const std::vector<Status> synced = SyncFiles(files);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Pending& form = batch[i];
        const std::string path = form.file.final_path();
        Outcome outcome{synced[i] ? form.file.Commit(Replace::kNever)
                                  : Result<PartFile::Committed>(synced[i].failure()),
                        form.tag};
        // Dropping the file deletes an uncommitted temporary file and its lock; only then
        // may the job try the name again, and only then is its slot free.
        { const PartFile done = std::move(form.file); }
        const std::lock_guard lock(mutex_);
        in_flight_.erase(in_flight_.find(path));
        ended_.push_back(std::move(outcome));
        --committing_;
        changed_.notify_all();
    }
}

}  // namespace kestrova
