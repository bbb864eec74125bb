#include "app/log_sink.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <utility>

#include "text/ascii.h"
#include "text/gbk.h"

namespace kestrova {

std::shared_ptr<LogSink> LogSink::Create(QObject* context, Appender append) {
    return std::shared_ptr<LogSink>(new LogSink(context, std::move(append)));
}

LogSink::LogSink(QObject* context, Appender append)
    : context_(context), append_(std::move(append)) {}

void LogSink::Deliver(ByteView line) {
    // Decoding here keeps the UI thread's share of each line small.
    // Titles come from the server: a control byte is shown, never obeyed.
    QString text = QString::fromStdString(ascii::Printable(GbkToUtf8Lossy(line)));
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
                sink.completed_ = ticket;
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

std::uint64_t LogSink::lines_in_flight() const {
    std::lock_guard lock(mutex_);
    return posted_ - completed_;
}

}  // namespace kestrova
