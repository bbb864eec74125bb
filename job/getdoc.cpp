#include "job/getdoc.h"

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
#include "job/extract.h"
#include "job/form_downloads.h"
#include "job/html_pages.h"
#include "job/listing.h"
#include "job/locale.h"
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

// The steps of one run, apart from the job's face: what they share is the sink and the
// time-outs, and what they take (the committer, the temporary files) stays in this file.
class JobSteps {
  public:
    JobSteps(std::shared_ptr<MessageSink> sink, HttpTimeouts timeouts, HttpConcurrency concurrency)
        : sink_(std::move(sink)), timeouts_(timeouts), concurrency_(concurrency) {}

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
    // How the forms of a listing ended: early or not, and the base of relative links after
    // the last form the run came to, from which the forms not reached resolve.
    struct FormsEnd {
        bool early = false;
        std::optional<HttpAddress> base;
    };
    // Downloads the forms `walk` offers, in its order, several at once when the concurrency
    // allows (as streams of one connection when the listing came over HTTP/2).
    using Walk = std::function<void(const std::function<bool(const FormEntry&)>&)>;
    FormsEnd DownloadForms(HttpClient& http, const std::string& folder, const Walk& walk,
                           JobReport& report);
    void WaitBeforeAttempt(std::chrono::seconds wait, int forms_done, int attempt);

    std::shared_ptr<MessageSink> sink_;
    HttpTimeouts timeouts_;
    HttpConcurrency concurrency_;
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
               ProxySettings proxy, HttpTimeouts timeouts, HttpConcurrency concurrency)
    : url_(std::move(url)),
      dir_(std::move(dir)),
      sink_(std::move(sink)),
      proxy_(std::move(proxy)),
      timeouts_(timeouts),
      concurrency_(concurrency) {}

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
    JobSteps steps(sink_, timeouts_, concurrency_);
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
    if (FormsEnd end = DownloadForms(http, folder, walk, report); end.early) {
        report.unreached =
            UnreachedForms(std::move(region), report.forms.size(), std::move(end.base));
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
    if (DownloadForms(http, folder, walk, report).early) {
        report.unreached = UnreachedForms(forms, report.forms.size());
    }
}

JobSteps::FormsEnd JobSteps::DownloadForms(HttpClient& http, const std::string& folder,
                                           const Walk& walk, JobReport& report) {
    http.SetConcurrency(concurrency_);
    const bool multiplexed = http.base() && http.Multiplexed(*http.base());
    const int in_flight = multiplexed ? concurrency_.streams : concurrency_.connections;
    FormDownloads downloads(http, folder, sink_, timeouts_, in_flight, report);
    walk([&](const FormEntry& entry) { return downloads.Offer(entry); });
    downloads.Finish();
    return {report.end == JobReport::End::kEndedEarly, downloads.base()};
}

FetchResult JobSteps::Retrying(const std::function<FetchResult(int attempt)>& request,
                               int forms_done, int& attempts) {
    for (int attempt = 1;; ++attempt) {
        attempts = attempt;
        FetchResult result = request(attempt);
        if (result.ok()) return result;
        Failure failure = result.outcome.failure();
        const auto wait = retry::NextWait(attempt, failure, result.status, result.retry_after,
                                          std::time(nullptr));
        if (!wait) {
            result.outcome = std::move(failure);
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
