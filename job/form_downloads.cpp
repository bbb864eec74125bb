#include "job/form_downloads.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <utility>

#include "job/document_start.h"
#include "job/html_pages.h"
#include "job/part_file.h"
#include "job/texts.h"
#include "text/gbk.h"

namespace kestrova {

using Clock = std::chrono::steady_clock;

// One form offered: what the listing says, what the checks decided, and its transfer.
struct FormDownloads::Form {
    enum class State {
        kChecking,  // a form before it has the same name: checked once that one is done
        kReady,     // to be fetched when there is room
        kFetching,  // an attempt under way
        kWaiting,   // for its next attempt, at `wake`
        kDone,      // skipped, failed, fetched, or the run ends here (`ends_run`)
    };

    FormEntry entry;
    FormRecord record;
    std::optional<HttpAddress> address;  // none: not an http or https link
    std::optional<HttpAddress> base;     // the base of relative links after this form
    // None for a form without a stamp until its answer's head names it.
    std::optional<std::string> target;
    bool undated = false;  // named by its document's Last-Modified
    // Its answer's head decided it (skipped, deferred, the run ends): the transfer's end says
    // nothing of the form.
    bool stopped_at_head = false;
    State state = State::kReady;
    std::optional<Failure> ends_run;
    bool skipped = false;
    bool said = false;
    std::size_t index = 0;  // its record in the report, once said
    std::optional<PartFile> file;
    int attempts = 0;
    FetchResult result;  // of the last attempt
    HttpClient::RequestId request = 0;
    Clock::time_point wake;
    DocumentStart start;
    std::optional<Failure> write_failure;
    std::uint64_t bytes = 0;  // of the attempt under way
};

namespace {

// The stamps of the files of a saved form's title and extension that were in the folder
// before the run, its own left out. The title and stamp decode: TargetPath made a name of
// them. An exact look-up, so a title holding "*" or "?" is no pattern.
std::vector<std::string> EarlierStamps(const StampsByTitle& previous, const FormEntry& form) {
    std::vector<std::string> earlier;
    const auto found = previous.find(StampsKey(GbkToUtf8Lossy(form.title), form.extension));
    if (found == previous.end()) return earlier;
    const std::string own = GbkToUtf8Lossy(form.stamp);
    for (const std::string& stamp : found->second) {
        if (stamp != own) earlier.push_back(stamp);
    }
    return earlier;
}

Failure NoFileName() {
    return {Failure::Kind::kBadName, "the title or date cannot be a file name"};
}

}  // namespace

// Whether two forms may end up under one name: the same name, or, while either has none
// yet, the same title and extension.
bool FormDownloads::Rivals(const Form& earlier, const Form& later) {
    if (earlier.target && later.target) return earlier.target == later.target;
    return earlier.entry.title == later.entry.title &&
           earlier.entry.extension == later.entry.extension;
}

FormDownloads::FormDownloads(HttpClient& http, std::string folder,
                             std::shared_ptr<MessageSink> sink, HttpTimeouts timeouts,
                             int in_flight, JobReport& report)
    : http_(http),
      folder_(std::move(folder)),
      sink_(std::move(sink)),
      timeouts_(timeouts),
      in_flight_(static_cast<std::size_t>(std::max(in_flight, 1))),
      // Room for as many again as are fetched, so that a slow form at the front does not
      // stop the others at once; one by one means exactly one.
      window_(in_flight_ == 1 ? 1 : 2 * in_flight_),
      report_(report),
      previous_(ScanStamps(folder_)),
      committer_(folder_) {}

FormDownloads::~FormDownloads() {
    for (const auto& form : forms_) {
        if (form->state == Form::State::kFetching) http_.Cancel(form->request);
    }
}

void FormDownloads::Say(ByteView line) {
    if (sink_) sink_->Deliver(line);
}

bool FormDownloads::Offer(const FormEntry& entry) {
    while (!ended_ && forms_.size() >= window_) Step();
    if (ended_ || !accepting_) return false;
    Admit(entry);
    Pump();
    Advance();
    return !ended_ && accepting_;
}

void FormDownloads::Finish() {
    while (!ended_ && !forms_.empty()) Step();
    // The completion line promises every form is on the disk.
    Record(committer_.Finish());
    if (!stop_ && !site_.down()) return;
    report_.end = JobReport::End::kEndedEarly;
    if (stop_) {
        FormRecord& last = report_.forms.back();
        last.outcome = FormRecord::Outcome::kNotReached;
        last.failure = std::move(stop_);
    } else {
        // The form it ended at failed as any other; the run ends for the site's sake.
        report_.end_failure = site_.down();
    }
}

void FormDownloads::Admit(const FormEntry& entry) {
    auto form = std::make_unique<Form>();
    form->entry = entry;
    // Every form moves the base of relative links, fetched or not, so that the same listing
    // fetches the same documents whatever is already on disk.
    const std::optional<ByteText> address = http_.Follow(entry.address);
    form->record = FormRecord::Listed(entry, address.value_or(entry.address));
    if (address) form->address = http_.base();
    form->base = http_.base();
    // A form of a web page without a date takes its document's Last-Modified date, known from
    // the answer's head before any byte is written: a form already there is not fetched again.
    form->undated = entry.stamp.empty();
    if (!form->undated) form->target = TargetPath(folder_, entry);
    if (!form->undated && !form->target) {
        EndRunAt(*form, NoFileName());
    } else if (std::any_of(forms_.begin(), forms_.end(),
                           [&](const auto& earlier) { return Rivals(*earlier, *form); })) {
        // Whether this one is fetched depends on how that one ends, as one by one.
        form->state = Form::State::kChecking;
    } else {
        Check(*form);
    }
    forms_.push_back(std::move(form));
}

void FormDownloads::Check(Form& form) {
    if (form.target && !Claim(form)) return;
    if (!form.address) {
        // The temporary file goes with the form; the next run fetches it again.
        form.result.outcome = NotPlainHttp();
        form.state = Form::State::kDone;
        return;
    }
    form.state = Form::State::kReady;
}

void FormDownloads::EndRunAt(Form& form, Failure why) {
    form.ends_run = std::move(why);
    form.state = Form::State::kDone;
    accepting_ = false;
}

bool FormDownloads::Claim(Form& form) {
    const auto end_run = [&](Failure why) {
        EndRunAt(form, std::move(why));
        return false;
    };
    const auto skip = [&] {
        form.skipped = true;
        form.state = Form::State::kDone;
        return false;
    };
    if (committer_.InFlight(*form.target)) return skip();
    switch (Classify(*form.target)) {
        case PathKind::kDirectory:
            return end_run(Failure::Disk("a folder holds the form's name", EISDIR));
        case PathKind::kOther:
            return skip();
        case PathKind::kMissing:
            break;
    }
    auto file = PartFile::Open(*form.target);
    if (!file) return end_run(file.failure());
    form.file.emplace(std::move(*file));
    return true;
}

bool FormDownloads::NameByHead(Form& form, const HttpClient::DocumentHead& head) {
    if (form.file) return true;  // named by an earlier attempt
    form.entry.stamp = StampFromHttpDate(head.last_modified).value_or("");
    form.record.stamp = form.entry.stamp;
    if (form.said) report_.forms[form.index].stamp = form.entry.stamp;
    form.target = TargetPath(folder_, form.entry);
    form.stopped_at_head = true;
    if (!form.target) {
        EndRunAt(form, NoFileName());
        return false;
    }
    // An earlier form not yet done may take the same name: this one is decided after it, and
    // fetched anew if it still is to be.
    bool deferred = false;
    for (const auto& earlier : forms_) {
        if (earlier.get() == &form) break;
        if (Rivals(*earlier, form)) deferred = true;
    }
    if (deferred) {
        form.state = Form::State::kChecking;
        return false;
    }
    if (!Claim(form)) return false;
    form.stopped_at_head = false;
    return true;
}

void FormDownloads::StartAttempt(Form& form, int attempt) {
    form.attempts = attempt;
    form.bytes = 0;
    form.start = DocumentStart();
    form.write_failure.reset();
    // Each attempt starts from the first byte: nothing of a broken one may stay.
    if (Status emptied = attempt > 1 && form.file ? form.file->Restart() : Status(); !emptied) {
        form.result = FetchResult();
        form.result.outcome = emptied.failure();
        form.state = Form::State::kDone;
        return;
    }
    Form* const at = &form;
    const auto write = [this, at](std::string_view chunk) {
        at->start.Take(chunk);
        if (Status written = at->file->Write(chunk); !written) {
            at->write_failure = written.failure();
            return false;
        }
        at->bytes += chunk.size();
        received_ += chunk.size();
        ShowProgress();
        return true;
    };
    form.state = Form::State::kFetching;
    HttpClient::HeadSink head;
    if (form.undated) {
        head = [this, at](const HttpClient::DocumentHead& answer) {
            return NameByHead(*at, answer);
        };
    }
    form.request = http_.Start(
        *form.address, write, [this, at](FetchResult result) { Landed(*at, std::move(result)); },
        std::move(head));
}

void FormDownloads::Landed(Form& form, FetchResult result) {
    if (std::exchange(form.stopped_at_head, false)) return;
    // The transfer knows only that the body was refused; the disk knows why.
    if (form.write_failure) result.outcome = *std::exchange(form.write_failure, std::nullopt);
    if (result.ok() && form.start.IsWebPage(result.content_type)) {
        result.outcome =
            Failure{Failure::Kind::kNotADocument, "the answer is a web page, not a document"};
    }
    form.state = Form::State::kDone;
    if (!result.ok()) {
        const std::time_t now = std::time(nullptr);
        Failure failure = result.outcome.failure();
        if (const auto wait =
                retry::NextWait(form.attempts, failure, result.status, result.retry_after, now)) {
            // A busy server asked every request to wait, not only this form's.
            if (const auto hold = retry::HoldBackFor(result.status, result.retry_after, now);
                hold && result.final_address) {
                http_.HoldBack(*result.final_address,
                               Clock::now() + hold->count() * timeouts_.retry_second);
            }
            form.state = Form::State::kWaiting;
            form.wake = Clock::now() + wait->count() * timeouts_.retry_second;
            form.bytes = 0;
        }
        result.outcome = std::move(failure);
    }
    form.result = std::move(result);
    // The wait can be long: the status line says which attempt comes.
    if (form.state == Form::State::kWaiting) ShowProgress();
}

void FormDownloads::Pump() {
    const Clock::time_point now = Clock::now();
    // A form waiting for its next attempt keeps its place: a connection is free for it when
    // the wait is over, rather than taken by a form further down the page.
    std::size_t in_flight = 0;
    for (const auto& form : forms_) {
        if (form->state == Form::State::kFetching || form->state == Form::State::kWaiting) {
            ++in_flight;
        }
    }
    for (const auto& form : forms_) {
        if (form->state == Form::State::kWaiting && form->wake <= now) {
            StartAttempt(*form, form->attempts + 1);
        } else if (form->state == Form::State::kReady && in_flight < in_flight_) {
            ++in_flight;
            StartAttempt(*form, 1);
        }
    }
}

void FormDownloads::Step() {
    Pump();
    std::optional<Clock::time_point> wake;
    bool fetching = false;
    for (const auto& form : forms_) {
        if (form->state == Form::State::kFetching) fetching = true;
        if (form->state == Form::State::kWaiting && (!wake || form->wake < *wake)) {
            wake = form->wake;
        }
    }
    if (fetching || wake) http_.Run(wake.value_or(Clock::now() + std::chrono::hours(1)));
    Pump();
    Advance();
}

void FormDownloads::Advance() {
    while (!ended_ && !forms_.empty()) {
        Form& front = *forms_.front();
        if (!front.said) {
            ByteText start(texts::kStartDownload);
            start += front.entry.title;
            start += "...";
            Say(start);
            front.said = true;
            front.index = report_.forms.size();
            report_.forms.push_back(front.record);
            base_ = front.base;
        }
        if (front.state == Form::State::kChecking) {
            Check(front);
            Pump();
        }
        if (front.ends_run) {
            stop_ = front.ends_run;
            Abandon();
            return;
        }
        if (front.state != Form::State::kDone) return;
        Conclude(front);
        Record(committer_.TakeEnded());
        forms_.pop_front();
        ++concluded_;
        if (site_.down()) Abandon();
    }
}

void FormDownloads::Conclude(Form& form) {
    FormRecord& record = report_.forms[form.index];
    record.attempts = form.attempts;
    if (form.skipped) {
        record.outcome = FormRecord::Outcome::kSkipped;
        return;
    }
    site_.Note(form.result.outcome, form.result.status);
    if (!form.result.ok()) {
        // The temporary file goes with the form; the next run fetches it again.
        form.file.reset();
        Fail(record, form.result.outcome.failure());
        return;
    }
    record.previous_stamps = EarlierStamps(previous_, form.entry);
    record.bytes = form.result.bytes;
    committer_.Submit(std::move(*form.file), form.index);
    form.file.reset();
}

void FormDownloads::Fail(FormRecord& record, Failure failure) {
    ByteText failed(texts::kDownload);
    failed += record.title;
    failed += texts::kFailed;
    Say(failed);
    record.outcome = FormRecord::Outcome::kFailed;
    record.failure = std::move(failure);
    record.bytes = 0;
    record.previous_stamps.clear();
}

void FormDownloads::Record(const std::vector<FormCommitter::Outcome>& outcomes) {
    for (const auto& outcome : outcomes) {
        FormRecord& record = report_.forms[outcome.tag];
        if (!outcome.result) {
            Fail(record, outcome.result.failure());
        } else if (*outcome.result == PartFile::Committed::kCommitted) {
            record.outcome = FormRecord::Outcome::kDownloaded;
        } else {
            // What holds the name now is kept, as any existing file is.
            record.outcome = FormRecord::Outcome::kSkipped;
            record.bytes = 0;
            record.previous_stamps.clear();
        }
    }
}

void FormDownloads::Abandon() {
    // Not reached: no request goes on, no temporary file stays.
    for (const auto& form : forms_) {
        if (form->state == Form::State::kFetching) http_.Cancel(form->request);
    }
    forms_.clear();
    ended_ = true;
}

void FormDownloads::ShowProgress() {
    if (!sink_) return;
    JobProgress progress{concluded_, 0, 1, 0, received_};
    for (const auto& form : forms_) {
        if (form->state != Form::State::kFetching && form->state != Form::State::kWaiting) {
            continue;
        }
        ++progress.in_flight;
        progress.form_bytes += form->bytes;
        const int attempt = form->attempts + (form->state == Form::State::kWaiting ? 1 : 0);
        progress.attempt = std::max(progress.attempt, attempt);
    }
    sink_->Progress(progress);
}

}  // namespace kestrova
