#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/form_committer.h"
#include "job/http_client.h"
#include "job/listing.h"
#include "job/message_sink.h"
#include "job/part_file.h"
#include "job/save_folder.h"
#include "settings/proxy_settings.h"
#include "text/byte_text.h"

namespace kestrova {

// A listed form that is not on the disk after the run, and why.
struct FailedForm {
    ByteText title;      // GBK, as listed
    std::string reason;  // a few words, e.g. "HTTP status 404"
    friend bool operator==(const FailedForm&, const FailedForm&) = default;
};

// What became of one form the walk handed on.
struct FormRecord {
    enum class Outcome {
        kDownloaded,  // saved under its final name by this run
        kSkipped,     // its file was there already, or an earlier entry or a rival took the name
        kFailed,      // not on the disk; `reason` says why
        kNotReached,  // the job ended before or at this form
    };
    ByteText title;    // GBK, as listed
    ByteText stamp;    // GBK, as listed
    ByteText address;  // absolute as resolved; the link as written when it is not plain HTTP
    Outcome outcome = Outcome::kNotReached;
    std::string reason;  // failed forms only
    std::uint64_t bytes = 0;
    // Downloaded forms only: the stamps of the files of the same title that were in the
    // folder when the run started, as their (UTF-8) names write them, sorted.
    std::vector<std::string> previous_stamps;
};

// How a run ended, for front ends that report more than the log lines.
struct JobReport {
    enum class End {
        kCompleted,       // the completion line was delivered
        kFolderUnusable,  // "please enter the save folder"
        kListingFailed,   // the listing could not be fetched
        kEndedEarly,      // a form's file could not be created
    };
    End end = End::kCompleted;
    bool listing_valid = false;
    int listed = 0;
    int downloaded = 0;
    int skipped = 0;
    std::vector<FailedForm> failures;  // in the order the forms failed
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::vector<FormRecord> forms;  // one per form the walk handed on, in listing order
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

  private:
    void Say(ByteView line);
    void Fail(std::size_t form, std::string reason, JobReport& report);
    void Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report);
    bool DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                      const FormEntry& entry, const StampsByTitle& previous, JobReport& report);
    // Records the forms of the region after the first `handed_on` as not reached.
    static void RecordNotReached(HttpClient& http, ByteView region, int handed_on,
                                 JobReport& report);
    // GETs a form into its temporary file, reporting the bytes as they arrive.
    FetchResult FetchInto(HttpClient& http, const std::optional<ByteText>& address, PartFile& file,
                          int forms_done);

    ByteText url_;
    std::string dir_;
    std::shared_ptr<MessageSink> sink_;
    ProxySettings proxy_;
    HttpTimeouts timeouts_;
};

// Seconds as the completion line shows them: rounded half to even at hundredths, at most
// 15 significant digits, no trailing zeros, the locale's decimal separator.
[[nodiscard]] ByteText FormatSeconds(double seconds);

}  // namespace kestrova
