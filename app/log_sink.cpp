#include "app/log_sink.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <chrono>
#include <utility>

#include "job/gbk.h"

namespace kestrova {
namespace {

// How long a worker busy-waits for its line before it goes to sleep. The UI thread usually
// appends a line within microseconds, and on this scale a sleep and a wake-up per line cost
// more than the line itself.
constexpr auto kSpinLimit = std::chrono::microseconds(50);

// Tells the CPU it is in a busy-wait loop.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

std::shared_ptr<LogSink> LogSink::Create(QObject* context, Appender append) {
    return std::shared_ptr<LogSink>(new LogSink(context, std::move(append)));
}

LogSink::LogSink(QObject* context, Appender append)
    : context_(context), append_(std::move(append)) {}

void LogSink::Deliver(ByteView line) {
    // Decoding here keeps the UI thread's share of each line small.
    QString text = QString::fromStdString(GbkToUtf8Lossy(line));
    std::unique_lock lock(mutex_);
    if (closed_) return;
    if (QThread::currentThread() == context_->thread()) {
        // Waiting for our own thread would never end.
        lock.unlock();
        append_(text);
        return;
    }
    const std::uint64_t ticket = ++posted_;
    const bool posted = QMetaObject::invokeMethod(
        context_,
        [self = shared_from_this(), ticket, text = std::move(text)] {
            self->Complete(ticket, text);
        },
        Qt::QueuedConnection);
    if (!posted) return;

    lock.unlock();
    const auto spin_until = std::chrono::steady_clock::now() + kSpinLimit;
    for (int round = 1;; ++round) {
        if (completed_.load(std::memory_order_acquire) >= ticket) return;
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= spin_until) break;
        CpuRelax();
    }
    lock.lock();
    appended_.wait(lock, [&] { return closed_ || completed_ >= ticket; });
}

void LogSink::Complete(std::uint64_t ticket, const QString& text) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
    }
    // The worker is released even when appending throws (the error box reports it).
    struct Release {
        LogSink& sink;
        std::uint64_t ticket;
        ~Release() {
            {
                std::lock_guard lock(sink.mutex_);
                sink.completed_.store(ticket, std::memory_order_release);
            }
            sink.appended_.notify_all();
        }
    } release{*this, ticket};
    // Outside the lock, so workers can keep posting; Close runs on this same thread, so the
    // sink cannot close in between.
    append_(text);
}

void LogSink::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    appended_.notify_all();
}

bool LogSink::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t LogSink::lines_in_flight() const {
    std::lock_guard lock(mutex_);
    return posted_ - completed_;
}

}  // namespace kestrova
