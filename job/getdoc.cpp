#include "job/getdoc.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "job/address.h"
#include "job/document_start.h"
#include "job/extract.h"
#include "job/form_committer.h"
#include "job/html_pages.h"
#include "job/listing.h"
#include "job/locale.h"
#include "job/part_file.h"
#include "job/retry.h"
#include "job/save_folder.h"
#include "job/texts.h"
#include "text/gbk.h"

namespace kestrova {

namespace {

// The locale's decimal separator as the GBK log shows it. A separator of several bytes is
// in the locale's own character set; one without a GBK form becomes a full stop.
ByteText DecimalSeparatorInGbk() {
    const std::string separator = DecimalSeparatorUtf8();
    if (separator.empty()) return ".";
    if (separator.size() == 1 && static_cast<unsigned char>(separator[0]) < 0x80) {
        return ByteText(separator);
    }
    return Utf8ToGbk(separator).value_or(".");
}

// A form's file: named and opened, unless the form must not be fetched.
struct FormClaim {
    std::optional<PartFile> file;
    std::optional<Failure> stop;  // the run must end: the name cannot be made or opened
    bool skipped = false;         // its file is there, or another form of the run takes it

    // Names `entry`'s file in `folder` and opens its temporary file; whether to fetch it.
    bool Take(const std::string& folder, const FormEntry& entry, const FormCommitter& committer) {
        const auto target = TargetPath(folder, entry);
        if (!target) {
            stop = Failure{Failure::Kind::kBadName, "the title or date cannot be a file name"};
            return false;
        }
        if (committer.InFlight(*target)) {
            skipped = true;
            return false;
        }
        switch (Classify(*target)) {
            case PathKind::kDirectory:
                stop = Failure::Disk("a folder holds the form's name", EISDIR);
                return false;
            case PathKind::kOther:
                skipped = true;
                return false;
            case PathKind::kMissing:
                break;
        }
        auto opened = PartFile::Open(*target);
        if (!opened) {
            stop = opened.failure();
            return false;
        }
        file.emplace(std::move(*opened));
        return true;
    }
};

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

// The steps of one run, apart from the job's face: what they share is the sink and the
// time-outs, and what they take (the committer, the temporary files) stays in this file.
class JobSteps {
  public:
    JobSteps(std::shared_ptr<MessageSink> sink, HttpTimeouts timeouts)
        : sink_(std::move(sink)), timeouts_(timeouts) {}

    void Say(ByteView line);
    // GETs the listing into `page`, with its attempts, and makes its final address the base
    // of its links; `type` gets its Content-Type.
    Status FetchListing(HttpClient& http, ByteView url, ByteText& page, std::string& type,
                        JobReport& report);
    // Reads the listing in `layout` (the 2008 page keeps its markers under kAuto; any other
    // page is read as the web page it is) and downloads its forms.
    void ReadListing(HttpClient& http, const std::string& folder, ByteText page,
                     std::string_view type, ListingLayout layout, JobReport& report);
    void WalkListing(HttpClient& http, const std::string& folder, ByteText region,
                     JobReport& report);
    // The listing read as web pages, from its first page (`type` its Content-Type): its later
    // pages, then its forms.
    void ReadWebListing(HttpClient& http, const std::string& folder, ByteText page,
                        std::string_view type, JobReport& report);
    // Makes `request` (given its attempt number) until it succeeds or its failure allows no
    // more attempts, waiting between them; `attempts` says how many were made.
    FetchResult Retrying(const std::function<FetchResult(int attempt)>& request, int forms_done,
                         int& attempts);

  private:
    // Downloads the forms `walk` hands on, in its order, until a visit returns false. Whether
    // the run ended early.
    bool WalkForms(HttpClient& http, const std::string& folder,
                   const std::function<void(const std::function<bool(const FormEntry&)>&)>& walk,
                   JobReport& report);
    void Fail(FormRecord& record, Failure failure);
    void Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report);
    // Fails when the job must end at once: the form's file cannot be created.
    Status DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                        const FormEntry& entry, const StampsByTitle& previous,
                        retry::SiteWatch& site, JobReport& report);
    // GETs a form into its temporary file, reporting the bytes as they arrive; a failed
    // attempt's bytes are dropped before the next. A form without a stamp opens `file` once
    // its answer's head has named it (`head`).
    FetchResult FetchInto(HttpClient& http, const std::optional<ByteText>& address,
                          std::optional<PartFile>& file, const HttpClient::HeadSink& head,
                          int forms_done, int& attempts);
    void WaitBeforeAttempt(std::chrono::seconds wait, int forms_done, int attempt);

    std::shared_ptr<MessageSink> sink_;
    HttpTimeouts timeouts_;
};

void JobSteps::Say(ByteView line) {
    if (sink_) sink_->Deliver(line);
}

}  // namespace

ByteText FormatSeconds(double seconds) {
    // nearbyint rounds half to even in the default rounding mode.
    const double rounded = std::nearbyint(seconds * 100.0) / 100.0;
    char text[64];
    const auto [end, ec] =
        std::to_chars(std::begin(text), std::end(text), rounded, std::chars_format::general, 15);
    ByteText out(text, ec == std::errc() ? end : text);
    if (const auto dot = out.find('.'); dot != ByteText::npos) {
        out.replace(dot, 1, DecimalSeparatorInGbk());
    }
    return out;
}

getdoc::getdoc(ByteText url, std::string dir, std::shared_ptr<MessageSink> sink,
               ProxySettings proxy, HttpTimeouts timeouts)
    : url_(std::move(url)),
      dir_(std::move(dir)),
      sink_(std::move(sink)),
      proxy_(std::move(proxy)),
      timeouts_(timeouts) {}

void getdoc::Start(std::unique_ptr<getdoc> job) {
    std::thread([job = std::move(job)]() mutable {
        try {
            job->Execute();
        } catch (...) {
            // A run that fails this way simply ends; its log says as far as it got.
        }
    }).detach();
}

JobReport getdoc::Execute() {
    // A monotonic clock: wall-clock differences go wrong across clock adjustments.
    const auto started = std::chrono::steady_clock::now();
    JobReport report;
    JobSteps steps(sink_, timeouts_);
    const auto finish = [&](JobReport::End end) {
        report.end = end;
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    };

    const std::string folder(TrimControl(dir_));
    if (Status usable = UsableFolder(folder); !usable) {
        steps.Say(texts::kEnterSaveFolder);
        report.end_failure = usable.failure();
        return finish(JobReport::End::kFolderUnusable);
    }

    if (proxy_.proxyon && !proxy_.problem.empty()) {
        steps.Say(texts::kNetworkError);
        report.listing_failure = Failure{Failure::Kind::kNetwork, proxy_.problem};
        return finish(JobReport::End::kListingFailed);
    }
    {
        HttpClient http(timeouts_);
        if (proxy_.proxyon) {
            http.SetProxy({proxy_.proxysvr, proxy_.proxyport, proxy_.proxyuser, proxy_.proxypass});
        }
        ByteText page;
        std::string type;
        if (Status listing = steps.FetchListing(http, url_, page, type, report); !listing) {
            steps.Say(texts::kNetworkError);
            report.listing_failure = listing.failure();
            return finish(JobReport::End::kListingFailed);
        }
        steps.ReadListing(http, folder, std::move(page), type, layout_, report);
        if (report.end == JobReport::End::kEndedEarly ||
            report.end == JobReport::End::kListingFailed) {
            return finish(report.end);
        }
    }

    finish(report.end);
    ByteText done(texts::kFinishedIn);
    done += FormatSeconds(report.seconds);
    done += texts::kSeconds;
    steps.Say(done);
    return report;
}

Status JobSteps::FetchListing(HttpClient& http, ByteView url, ByteText& page, std::string& type,
                              JobReport& report) {
    // Every attempt asks for the address the first one resolved.
    const std::optional<ByteText> address = http.Follow(url);
    const auto fetch = [&](int) {
        if (address) return http.GetText(*address, page, HttpClient::kDefaultTextLimit);
        FetchResult unfetchable;
        unfetchable.outcome = NotPlainHttp();
        return unfetchable;
    };
    const FetchResult listing = Retrying(fetch, 0, report.listing_attempts);
    if (!listing.ok()) return listing.outcome;
    // Its links are read where the page was found, not where it was first asked for.
    if (listing.final_address) http.Rebase(*listing.final_address);
    type = listing.content_type;
    return {};
}

void JobSteps::ReadListing(HttpClient& http, const std::string& folder, ByteText page,
                           std::string_view type, ListingLayout layout, JobReport& report) {
    ByteText region = FormsRegion(page);
    if (layout == ListingLayout::kHtml ||
        (layout == ListingLayout::kAuto && !IsValidRegion(region))) {
        region = ByteText();
        ReadWebListing(http, folder, std::move(page), type, report);
        return;
    }
    page = ByteText();  // the region is all that is read from here on
    report.layout = ListingLayout::kMarkers;
    report.pages = 1;
    if (!IsValidRegion(region)) {
        Say(texts::kNetworkError);
        report.end = JobReport::End::kNotFormsPage;
        return;
    }
    WalkListing(http, folder, std::move(region), report);
}

void JobSteps::WalkListing(HttpClient& http, const std::string& folder, ByteText region,
                           JobReport& report) {
    const auto walk = [&](const std::function<bool(const FormEntry&)>& visit) {
        WalkEntries(region, visit);
    };
    if (WalkForms(http, folder, walk, report)) {
        report.unreached = UnreachedForms(std::move(region), report.forms.size(), http.base());
    }
}

void JobSteps::ReadWebListing(HttpClient& http, const std::string& folder, ByteText page,
                              std::string_view type, JobReport& report) {
    report.layout = ListingLayout::kHtml;
    const auto fetch = [&](ByteView address, ByteText& body, int& attempts) {
        return Retrying(
            [&](int) { return http.GetText(address, body, HttpClient::kDefaultTextLimit); }, 0,
            attempts);
    };
    HtmlPages pages = ReadHtmlPages(std::move(page), *http.base(), type, fetch);
    report.pages = pages.pages;
    if (pages.failure) {
        Say(texts::kNetworkError);
        report.listing_failure = std::move(pages.failure);
        report.listing_attempts = pages.failed_attempts;
        report.end = JobReport::End::kListingFailed;
        return;
    }
    if (pages.forms.empty()) {
        Say(texts::kNetworkError);
        report.end = JobReport::End::kNotFormsPage;
        return;
    }
    // How the page was read: "按网页读取列表,共3页,12个文件".
    ByteText read(texts::kReadAsWebPages);
    read += std::to_string(pages.pages);
    read += texts::kPagesWith;
    read += std::to_string(pages.forms.size());
    read += texts::kDocuments;
    Say(read);
    const auto forms = std::make_shared<const std::vector<FormEntry>>(std::move(pages.forms));
    const auto walk = [&](const std::function<bool(const FormEntry&)>& visit) {
        for (const FormEntry& form : *forms) {
            if (!visit(form)) return;
        }
    };
    if (WalkForms(http, folder, walk, report)) {
        report.unreached = UnreachedForms(forms, report.forms.size());
    }
}

bool JobSteps::WalkForms(
    HttpClient& http, const std::string& folder,
    const std::function<void(const std::function<bool(const FormEntry&)>&)>& walk,
    JobReport& report) {
    // Read once, before any form is saved: what was there when the run started.
    const StampsByTitle previous = ScanStamps(folder);
    FormCommitter committer(folder);
    std::optional<Failure> stop;
    retry::SiteWatch site;
    walk([&](const FormEntry& entry) {
        Status downloaded = DownloadForm(http, committer, folder, entry, previous, site, report);
        if (!downloaded) stop = downloaded.failure();
        Record(committer.TakeEnded(), report);
        return !stop && !site.down();
    });
    // The completion line promises every form is on the disk.
    Record(committer.Finish(), report);
    if (!stop && !site.down()) return false;
    report.end = JobReport::End::kEndedEarly;
    if (stop) {
        FormRecord& last = report.forms.back();
        last.outcome = FormRecord::Outcome::kNotReached;
        last.failure = std::move(stop);
    } else {
        // The form it ended at failed as any other; the run ends for the site's sake.
        report.end_failure = site.down();
    }
    return true;
}

void JobSteps::Fail(FormRecord& record, Failure failure) {
    ByteText failed(texts::kDownload);
    failed += record.title;
    failed += texts::kFailed;
    Say(failed);
    record.outcome = FormRecord::Outcome::kFailed;
    record.failure = std::move(failure);
    record.bytes = 0;
    record.previous_stamps.clear();
}

void JobSteps::Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report) {
    for (const auto& outcome : outcomes) {
        FormRecord& record = report.forms[outcome.tag];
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

Status JobSteps::DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                              const FormEntry& entry, const StampsByTitle& previous,
                              retry::SiteWatch& site, JobReport& report) {
    ByteText start(texts::kStartDownload);
    start += entry.title;
    start += "...";
    Say(start);

    // Every form moves the base of relative links, fetched or not, so that the same listing
    // fetches the same documents whatever is already on disk.
    const std::optional<ByteText> address = http.Follow(entry.address);
    const std::size_t form = report.forms.size();
    report.forms.push_back(FormRecord::Listed(entry, address.value_or(entry.address)));
    FormClaim claim;
    FormEntry named = entry;
    const auto unclaimed = [&]() -> Status {
        if (claim.stop) return *claim.stop;
        report.forms[form].outcome = FormRecord::Outcome::kSkipped;
        return {};
    };
    // A form of a web page without a date takes its document's Last-Modified date, known from
    // the answer's head before any byte is written: a form already there is not fetched again.
    const bool undated = entry.stamp.empty();
    if (!undated && !claim.Take(folder, named, committer)) return unclaimed();
    const auto named_by_head = [&](const HttpClient::DocumentHead& head) {
        if (claim.file) return true;  // named by an earlier attempt
        named.stamp = StampFromHttpDate(head.last_modified).value_or("");
        report.forms[form].stamp = named.stamp;
        return claim.Take(folder, named, committer);
    };

    int attempts = 0;
    const FetchResult result = FetchInto(http, address, claim.file,
                                         undated ? HttpClient::HeadSink(named_by_head) : nullptr,
                                         static_cast<int>(form), attempts);
    report.forms[form].attempts = attempts;
    if (claim.stop || claim.skipped) return unclaimed();
    site.Note(result.outcome, result.status);
    if (!result.ok()) {
        // The temporary file goes with `file`; the next run fetches the form again.
        Fail(report.forms[form], result.outcome.failure());
        return {};
    }
    report.forms[form].previous_stamps = EarlierStamps(previous, named);
    report.forms[form].bytes = result.bytes;
    committer.Submit(std::move(*claim.file), form);
    return {};
}

FetchResult JobSteps::FetchInto(HttpClient& http, const std::optional<ByteText>& address,
                                std::optional<PartFile>& file, const HttpClient::HeadSink& head,
                                int forms_done, int& attempts) {
    if (!address) {
        FetchResult result;
        result.outcome = NotPlainHttp();
        return result;
    }
    JobProgress progress{forms_done, 0, 1};
    std::optional<Failure> write_failure;
    DocumentStart start;
    const auto write = [&](std::string_view chunk) {
        start.Take(chunk);
        if (Status written = file->Write(chunk); !written) {
            write_failure = written.failure();
            return false;
        }
        progress.form_bytes += chunk.size();
        if (sink_) sink_->Progress(progress);
        return true;
    };
    const auto attempt = [&](int number) {
        FetchResult result;
        // Each attempt starts from the first byte: nothing of a broken one may stay.
        if (Status emptied = number > 1 && file ? file->Restart() : Status(); !emptied) {
            result.outcome = emptied.failure();
            return result;
        }
        progress = {forms_done, 0, number};
        start = DocumentStart();
        result = http.Get(*address, write, head);
        // The transfer knows only that the body was refused; the disk knows why.
        if (write_failure) result.outcome = *std::exchange(write_failure, std::nullopt);
        if (result.ok() && start.IsWebPage(result.content_type)) {
            result.outcome =
                Failure{Failure::Kind::kNotADocument, "the answer is a web page, not a document"};
        }
        return result;
    };
    return Retrying(attempt, forms_done, attempts);
}

FetchResult JobSteps::Retrying(const std::function<FetchResult(int attempt)>& request,
                               int forms_done, int& attempts) {
    for (int attempt = 1;; ++attempt) {
        attempts = attempt;
        FetchResult result = request(attempt);
        if (result.ok()) return result;
        const Failure& failure = result.outcome.failure();
        if (attempt >= retry::AttemptsFor(failure.kind, result.status)) return result;
        const auto wait = retry::WaitBefore(
            attempt + 1, retry::ParseRetryAfter(result.retry_after, std::time(nullptr)));
        if (!wait) {
            result.outcome = Failure{failure.kind, failure.detail + ", Retry-After over 60 s",
                                     failure.error_number};
            return result;
        }
        WaitBeforeAttempt(*wait, forms_done, attempt + 1);
    }
}

void JobSteps::WaitBeforeAttempt(std::chrono::seconds wait, int forms_done, int attempt) {
    if (sink_) sink_->Progress({forms_done, 0, attempt});
    // A plain sleep ends with the process: kestrova-get dies of SIGINT and SIGTERM by their
    // default action, and the window ends its process with _Exit, taking this detached
    // thread along.
    std::this_thread::sleep_for(wait.count() * timeouts_.retry_second);
}

}  // namespace kestrova
