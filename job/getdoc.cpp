#include "job/getdoc.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <system_error>
#include <thread>

#include "job/extract.h"
#include "job/form_committer.h"
#include "job/listing.h"
#include "job/part_file.h"
#include "job/save_folder.h"
#include "job/texts.h"
#include "text/gbk.h"

namespace kestrova {

namespace {

// The character set the numeric locale writes its texts in (which LC_CTYPE need not share).
std::string NumericCodeset() {
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    const locale_t locale =
        ::newlocale(LC_CTYPE_MASK, numeric != nullptr ? numeric : "C", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return {};
    std::string codeset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return codeset;
}

// The locale's decimal separator as the GBK log shows it. A separator of several bytes is
// in the locale's own character set; one without a GBK form becomes a full stop.
ByteText DecimalSeparatorInGbk() {
    const lconv* locale = std::localeconv();
    const std::string_view separator =
        locale != nullptr && locale->decimal_point != nullptr ? locale->decimal_point : "";
    if (separator.empty()) return ".";
    if (separator.size() == 1 && static_cast<unsigned char>(separator[0]) < 0x80) {
        return ByteText(separator);
    }
    if (NumericCodeset() != "UTF-8") return ".";
    return Utf8ToGbk(separator).value_or(".");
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

void getdoc::Say(ByteView line) {
    if (sink_) sink_->Deliver(line);
}

JobReport getdoc::Execute() {
    // A monotonic clock: wall-clock differences go wrong across clock adjustments.
    const auto started = std::chrono::steady_clock::now();
    JobReport report;
    const auto finish = [&](JobReport::End end) {
        report.end = end;
        report.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return report;
    };

    const std::string folder(TrimControl(dir_));
    if (!folder.empty() && !IsDirectory(folder)) MakeDirectories(folder);
    if (folder.empty() || !IsDirectory(folder)) {
        Say(texts::kEnterSaveFolder);
        return finish(JobReport::End::kFolderUnusable);
    }
    // Read once, before any form is saved: what was there when the run started.
    const StampsByTitle previous = ScanStamps(folder);

    {
        HttpClient http(timeouts_);
        if (proxy_.proxyon) {
            http.SetProxy({proxy_.proxysvr, proxy_.proxyport, proxy_.proxyuser, proxy_.proxypass});
        }
        ByteText page;
        if (!http.GetText(url_, page, HttpClient::kDefaultTextLimit).ok()) {
            Say(texts::kNetworkError);
            return finish(JobReport::End::kListingFailed);
        }
        const ByteText region = FormsRegion(page);
        report.listing_valid = IsValidRegion(region);
        if (!report.listing_valid) {
            Say(texts::kNetworkError);
        } else {
            FormCommitter committer(folder);
            bool ended_early = false;
            WalkEntries(region, [&](const FormEntry& entry) {
                ended_early = !DownloadForm(http, committer, folder, entry, previous, report);
                Record(committer.TakeEnded(), report);
                return !ended_early;
            });
            // The completion line promises every form is on the disk.
            Record(committer.Finish(), report);
            if (ended_early) {
                RecordNotReached(http, region, report.listed, report);
                return finish(JobReport::End::kEndedEarly);
            }
        }
    }

    finish(JobReport::End::kCompleted);
    ByteText done(texts::kFinishedIn);
    done += FormatSeconds(report.seconds);
    done += texts::kSeconds;
    Say(done);
    return report;
}

void getdoc::Fail(std::size_t form, std::string reason, JobReport& report) {
    FormRecord& record = report.forms[form];
    ByteText failed(texts::kDownload);
    failed += record.title;
    failed += texts::kFailed;
    Say(failed);
    record.outcome = FormRecord::Outcome::kFailed;
    record.reason = reason;
    report.failures.push_back({record.title, std::move(reason)});
}

void getdoc::Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report) {
    for (const auto& outcome : outcomes) {
        FormRecord& record = report.forms[outcome.tag];
        switch (outcome.kind) {
            case FormCommitter::Outcome::Kind::kCommitted:
                ++report.downloaded;
                report.bytes += record.bytes;
                record.outcome = FormRecord::Outcome::kDownloaded;
                break;
            case FormCommitter::Outcome::Kind::kNameTaken:
                ++report.skipped;  // what holds the name now is kept, as any existing file is
                record.outcome = FormRecord::Outcome::kSkipped;
                record.bytes = 0;
                record.previous_stamps.clear();
                break;
            case FormCommitter::Outcome::Kind::kFailed:
                record.bytes = 0;
                record.previous_stamps.clear();
                Fail(outcome.tag, outcome.reason, report);
                break;
        }
    }
}

void getdoc::RecordNotReached(HttpClient& http, ByteView region, int handed_on, JobReport& report) {
    int seen = 0;
    WalkEntries(region, [&](const FormEntry& entry) {
        if (seen++ < handed_on) return true;
        // Resolved as the run would have: nothing is requested.
        const std::optional<ByteText> address = http.Follow(entry.address);
        report.forms.push_back({entry.title,
                                entry.stamp,
                                address.value_or(entry.address),
                                FormRecord::Outcome::kNotReached,
                                {},
                                0,
                                {}});
        return true;
    });
}

// Returns false when the job must end at once: the form's file cannot be created.
bool getdoc::DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                          const FormEntry& entry, const StampsByTitle& previous,
                          JobReport& report) {
    ++report.listed;
    ByteText start(texts::kStartDownload);
    start += entry.title;
    start += "...";
    Say(start);

    // Every form moves the base of relative links, fetched or not, so that the same listing
    // fetches the same documents whatever is already on disk.
    const std::optional<ByteText> address = http.Follow(entry.address);
    const std::size_t form = report.forms.size();
    report.forms.push_back({entry.title,
                            entry.stamp,
                            address.value_or(entry.address),
                            FormRecord::Outcome::kNotReached,
                            {},
                            0,
                            {}});
    const auto skip = [&] {
        ++report.skipped;
        report.forms[form].outcome = FormRecord::Outcome::kSkipped;
        return true;
    };

    const auto target = TargetPath(folder, entry);
    if (!target) return false;
    if (committer.InFlight(*target)) return skip();
    switch (Classify(*target)) {
        case PathKind::kDirectory:
            return false;  // no file can be created under that name
        case PathKind::kOther:
            return skip();
        case PathKind::kMissing:
            break;
    }
    auto file = PartFile::Open(*target);
    if (!file) return false;

    const FetchResult result = FetchInto(http, address, *file, report.listed - 1);
    if (!result.ok()) {
        // The temporary file goes with `file`; the next run fetches the form again.
        Fail(form, result.outcome.failure().detail, report);
        return true;
    }
    // The title and stamp decode: TargetPath made a name of them. An exact look-up, so a
    // title holding "*" or "?" is no pattern.
    if (const auto found = previous.find(GbkToUtf8Lossy(entry.title)); found != previous.end()) {
        const std::string own = GbkToUtf8Lossy(entry.stamp);
        for (const std::string& stamp : found->second) {
            if (stamp != own) report.forms[form].previous_stamps.push_back(stamp);
        }
    }
    report.forms[form].bytes = result.bytes;
    committer.Submit(std::move(*file), form);
    return true;
}

FetchResult getdoc::FetchInto(HttpClient& http, const std::optional<ByteText>& address,
                              PartFile& file, int forms_done) {
    FetchResult result;
    if (!address) {
        result.outcome = NotPlainHttp();
        return result;
    }
    JobProgress progress{forms_done, 0};
    std::optional<Failure> write_failure;
    const auto write = [&](std::string_view chunk) {
        if (Status written = file.Write(chunk); !written) {
            write_failure = written.failure();
            return false;
        }
        progress.form_bytes += chunk.size();
        if (sink_) sink_->Progress(progress);
        return true;
    };
    result = http.Get(*address, write);
    // The transfer knows only that the body was refused; the disk knows why.
    if (write_failure) result.outcome = std::move(*write_failure);
    return result;
}

}  // namespace kestrova
