#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/failure.h"
#include "job/form_committer.h"
#include "job/http_client.h"
#include "job/listing.h"
#include "job/message_sink.h"
#include "job/part_file.h"
#include "job/retry.h"
#include "job/save_folder.h"
#include "settings/proxy_settings.h"
#include "text/byte_text.h"

namespace kestrova {

// What became of one listed form.
struct FormRecord {
    enum class Outcome {
        kDownloaded,  // saved under its final name by this run
        kSkipped,     // its file was there already, or an earlier entry or a rival took the name
        kFailed,      // not on the disk; `failure` says why
        kNotReached,  // the run ended before this form, or at it (then `failure` says why)
    };
    ByteText title;    // GBK, as listed
    ByteText stamp;    // GBK, as listed
    ByteText address;  // absolute as resolved; the link as written when it cannot be fetched
    Outcome outcome = Outcome::kNotReached;
    std::optional<Failure> failure;
    std::uint64_t bytes = 0;
    // Downloaded forms only: the stamps of the files of the same title that were in the
    // folder when the run started, as their (UTF-8) names write them, sorted.
    std::vector<std::string> previous_stamps;
    // Requests made for the form: 0 when none was, more than 1 when it was tried again.
    int attempts = 0;
};

// How a run read its listing page.
enum class ListingLayout {
    kAuto,     // the markers when their region names the claims form, else as a web page
    kMarkers,  // the fixed byte markers of the 2008 page (listing.h)
    kHtml,     // as a web page of one or more pages (html_listing.h)
};

// The forms listed after the one at which a run ended, read again from the page only when
// asked: a hostile page of a million entries then costs no more than the page itself.
class UnreachedForms {
  public:
    UnreachedForms() = default;
    // The forms of `region` after its first `skip`, with relative links resolved from `base`
    // (the address the run followed last).
    UnreachedForms(ByteText region, std::size_t skip, std::optional<HttpAddress> base);
    // The forms of a listing read as web pages after its first `skip`.
    UnreachedForms(std::shared_ptr<const std::vector<FormEntry>> forms, std::size_t skip);

    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    void ForEach(const std::function<void(const FormRecord&)>& visit) const;

  private:
    std::shared_ptr<const ByteText> region_;
    std::shared_ptr<const std::vector<FormEntry>> forms_;
    std::size_t skip_ = 0;
    std::optional<HttpAddress> base_;
    std::size_t count_ = 0;
};

// How a run went, for front ends that report more than the log lines. Every count is read
// off the forms, so the report cannot disagree with itself.
struct JobReport {
    enum class End {
        kCompleted,       // the completion line was delivered after a genuine listing
        kNotFormsPage,    // the page came but lists no forms; the completion line followed
        kListingFailed,   // the listing could not be fetched (`listing_failure` says why)
        kFolderUnusable,  // "please enter the save folder" (`end_failure` says why)
        // The run stopped at a form: its record's `failure` says why, or `end_failure` when
        // the site went down (the form failed as any other).
        kEndedEarly,
    };
    End end = End::kCompleted;
    std::optional<Failure> listing_failure;
    std::optional<Failure> end_failure;
    int listing_attempts = 0;  // requests made for the listing
    // How the listing was read (kMarkers or kHtml; kAuto before it was), over how many pages.
    ListingLayout layout = ListingLayout::kAuto;
    int pages = 0;
    double seconds = 0;
    std::vector<FormRecord> forms;  // the forms the run came to, in page order
    UnreachedForms unreached;       // the forms after them, when the run ended early

    struct Counts {
        std::size_t listed = 0;
        std::size_t downloaded = 0;
        std::size_t skipped = 0;
        std::size_t failed = 0;
        std::uint64_t bytes = 0;
    };
    [[nodiscard]] Counts Count() const;

    // Every listed form in page order: those the run came to, then the unreached.
    void ForEachForm(const std::function<void(const FormRecord&)>& visit) const;

    // The form at which an early end happened (the last the run came to), or null.
    [[nodiscard]] const FormRecord* EndedAt() const;

    // Whether every listed form is on the disk: the run completed and none failed.
    [[nodiscard]] bool AllDone() const;
};

// One run of the downloader: fetch the listing, download every form not yet on disk into
// the save folder, report each step through the sink.
class getdoc {
  public:
    // The address is kept as typed; the folder is trimmed when the run starts. The proxy
    // settings are a copy: later changes to the settings never reach a running job.
    getdoc(ByteText url, std::string dir, std::shared_ptr<MessageSink> sink, ProxySettings proxy,
           HttpTimeouts timeouts = {});

    // The whole run, on the calling thread.
    JobReport Execute();

    // Runs the job on a thread of its own, which owns it and frees it at the end. Nobody
    // waits for it; whatever escapes Execute is dropped.
    static void Start(std::unique_ptr<getdoc> job);

    // How the listing is to be read; kAuto unless set before Execute.
    void SetLayout(ListingLayout layout) { layout_ = layout; }

  private:
    void Say(ByteView line);
    void Fail(FormRecord& record, Failure failure);
    void Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report);
    void WalkListing(HttpClient& http, const std::string& folder, ByteText region,
                     JobReport& report);
    // The listing read as web pages, from its first page: its later pages, then its forms.
    void ReadWebListing(HttpClient& http, const std::string& folder, ByteText page,
                        const FetchResult& listing, JobReport& report);
    // Downloads the forms `walk` hands on, in its order; false from the visit stops it.
    // Whether the run ended early.
    bool WalkForms(HttpClient& http, const std::string& folder,
                   const std::function<void(const std::function<bool(const FormEntry&)>&)>& walk,
                   JobReport& report);
    // Fails when the job must end at once: the form's file cannot be created.
    Status DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                        const FormEntry& entry, const StampsByTitle& previous,
                        retry::SiteWatch& site, JobReport& report);
    // GETs a form into its temporary file, reporting the bytes as they arrive; a failed
    // attempt's bytes are dropped before the next.
    // A form without a stamp opens `file` once its answer's head has named it (`head`).
    FetchResult FetchInto(HttpClient& http, const std::optional<ByteText>& address,
                          std::optional<PartFile>& file, const HttpClient::HeadSink& head,
                          int forms_done, int& attempts);
    // Makes `request` (given its attempt number) until it succeeds or its failure allows no
    // more attempts, waiting between them; `attempts` says how many were made.
    FetchResult Retrying(const std::function<FetchResult(int attempt)>& request, int forms_done,
                         int& attempts);
    void WaitBeforeAttempt(std::chrono::seconds wait, int forms_done, int attempt);

    ByteText url_;
    std::string dir_;
    std::shared_ptr<MessageSink> sink_;
    ProxySettings proxy_;
    HttpTimeouts timeouts_;
    ListingLayout layout_ = ListingLayout::kAuto;
};

// Seconds as the completion line shows them: rounded half to even at hundredths, at most
// 15 significant digits, no trailing zeros, the locale's decimal separator.
[[nodiscard]] ByteText FormatSeconds(double seconds);

}  // namespace kestrova
