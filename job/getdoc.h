#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/byte_text.h"
#include "job/form_committer.h"
#include "job/http_client.h"
#include "job/listing.h"
#include "job/message_sink.h"
#include "job/part_file.h"
#include "settings/proxy_settings.h"

namespace kestrova {

// A listed form that is not on the disk after the run, and why.
struct FailedForm {
    ByteText title;      // GBK, as listed
    std::string reason;  // a few words, e.g. "HTTP status 404"
    friend bool operator==(const FailedForm&, const FailedForm&) = default;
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
    void Fail(ByteView title, std::string reason, JobReport& report);
    void Record(const std::vector<FormCommitter::Outcome>& outcomes, JobReport& report);
    bool DownloadForm(HttpClient& http, FormCommitter& committer, const std::string& folder,
                      const FormEntry& entry, JobReport& report);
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
