#pragma once

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "job/message_sink.h"

class QObject;

namespace kestrova {

// Carries job lines from worker threads to the log on the UI thread.
//
// Deliver posts the decoded line to the UI thread and waits until it has been appended, so
// a job's lines keep their order and a job never runs ahead of its log. Once closed (the
// window is going away), pending and later lines are dropped and Deliver returns at once:
// detached jobs may outlive the window, and must neither touch it nor keep the process from
// ending. The UI thread never waits for a worker.
class LogSink final : public MessageSink, public std::enable_shared_from_this<LogSink> {
  public:
    using Appender = std::function<void(const QString&)>;

    // `context` is the object whose thread runs `append`; it must outlive the sink's open
    // state, i.e. Close() is called before it is destroyed.
    [[nodiscard]] static std::shared_ptr<LogSink> Create(QObject* context, Appender append);

    LogSink(const LogSink&) = delete;
    LogSink& operator=(const LogSink&) = delete;

    void Deliver(ByteView line) override;

    // Releases every waiting Deliver and turns later ones into no-ops. Idempotent.
    void Close();

    // Lines handed to the UI thread and not yet appended: workers waiting in Deliver.
    [[nodiscard]] std::uint64_t lines_in_flight() const;

  private:
    LogSink(QObject* context, Appender append);
    void Complete(std::uint64_t ticket, const QString& text);

    QObject* const context_;
    const Appender append_;
    mutable std::mutex mutex_;
    std::condition_variable appended_;
    bool closed_ = false;
    // Lines are posted under the mutex and the UI thread runs them in posting order, so one
    // counter each tells a waiting worker whether its line is in. Both are guarded by the mutex.
    std::uint64_t posted_ = 0;
    std::uint64_t completed_ = 0;
};

}  // namespace kestrova
