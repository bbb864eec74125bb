#pragma once

#include <memory>
#include <string>

#include "job/http_client.h"
#include "job/job_report.h"
#include "job/message_sink.h"
#include "settings/proxy_settings.h"
#include "text/byte_text.h"

namespace kestrova {

// One run of the downloader: fetch the listing, download every form not yet on disk into
// the save folder, report each step through the sink.
class getdoc {
  public:
    // The address is kept as typed; the folder is trimmed when the run starts. The proxy
    // settings are a copy: later changes to the settings never reach a running job. The
    // forms are fetched one by one unless `concurrency` allows more at once.
    getdoc(ByteText url, std::string dir, std::shared_ptr<MessageSink> sink, ProxySettings proxy,
           HttpTimeouts timeouts = {}, HttpConcurrency concurrency = {});

    // The whole run, on the calling thread.
    JobReport Execute();

    // Runs the job on a thread of its own, which owns it and frees it at the end. Nobody
    // waits for it; whatever escapes Execute is dropped.
    static void Start(std::unique_ptr<getdoc> job);

    // How the listing is to be read; kAuto unless set before Execute.
    void SetLayout(ListingLayout layout) { layout_ = layout; }

  private:
    ByteText url_;
    std::string dir_;
    std::shared_ptr<MessageSink> sink_;
    ProxySettings proxy_;
    HttpTimeouts timeouts_;
    ListingLayout layout_ = ListingLayout::kAuto;
    HttpConcurrency concurrency_;
};

// Seconds as the completion line shows them: rounded half to even at hundredths, at most
// 15 significant digits, no trailing zeros, the locale's decimal separator.
[[nodiscard]] ByteText FormatSeconds(double seconds);

}  // namespace kestrova
