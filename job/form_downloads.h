#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/form_committer.h"
#include "job/http_client.h"
#include "job/job_report.h"
#include "job/listing.h"
#include "job/message_sink.h"
#include "job/retry.h"
#include "job/save_folder.h"

namespace kestrova {

// The forms of a listing, offered in page order, downloaded several at once on the job's
// thread, while whatever a person sees comes out exactly as one form at a time would give
// it: a form's lines, its record and its commit come only once every form before it is done,
// the same name is never fetched twice at once, and the site is watched for going down in
// page order.
//
// Where the forms come from is the caller's business (the listing's entries, read any way);
// the base of relative links moves as each form is offered, as if it were fetched then.
class FormDownloads {
  public:
    // `in_flight` forms are fetched at once at most, 1 being one after the other.
    FormDownloads(HttpClient& http, std::string folder, std::shared_ptr<MessageSink> sink,
                  HttpTimeouts timeouts, int in_flight, JobReport& report);
    ~FormDownloads();  // drops the forms not finished: their temporary files go
    FormDownloads(const FormDownloads&) = delete;
    FormDownloads& operator=(const FormDownloads&) = delete;

    // Takes the next form, waiting while as many as allowed are under way. False once the
    // run has ended or is bound to end at a form already offered: no later form is wanted.
    bool Offer(const FormEntry& entry);

    // Waits for every form offered and their commits. When the run ended at a form, the
    // report says so (the forms after that one are dropped, not reached).
    void Finish();

    // The base of relative links after the last form the run came to: where the forms not
    // reached resolve from.
    [[nodiscard]] const std::optional<HttpAddress>& base() const { return base_; }

  private:
    struct Form;

    void Say(ByteView line);
    void Admit(const FormEntry& entry);
    // Decides whether a form is fetched: its name taken, a folder there, its temporary file.
    // A form without a stamp is decided by its answer's head (NameByHead).
    void Check(Form& form);
    // The run ends at `form`: no later form is wanted.
    void EndRunAt(Form& form, Failure why);
    // Opens the temporary file of a form with a name; false when the form is skipped or the
    // run ends at it.
    bool Claim(Form& form);
    // Names a form without a stamp by its document's Last-Modified and claims it; false ends
    // the transfer before the body.
    bool NameByHead(Form& form, const HttpClient::DocumentHead& head);
    static bool Rivals(const Form& earlier, const Form& later);
    void StartAttempt(Form& form, int attempt);
    void Landed(Form& form, FetchResult result);
    // Starts what may start now: forms waiting for their turn or for their next attempt.
    void Pump();
    // Moves on the forms under way until one lands or a wait ends.
    void Step();
    // Says and records the forms at the front of the window that are done, in page order.
    void Advance();
    void Conclude(Form& form);
    void Fail(FormRecord& record, Failure failure);
    void Record(const std::vector<FormCommitter::Outcome>& outcomes);
    // Ends the run after the front form: the forms after it are dropped.
    void Abandon();
    void ShowProgress();

    HttpClient& http_;
    std::string folder_;
    std::shared_ptr<MessageSink> sink_;
    HttpTimeouts timeouts_;
    std::size_t in_flight_;
    std::size_t window_;  // the most forms offered and not yet said
    JobReport& report_;
    // Read once, before any form is saved: what was there when the run started.
    StampsByTitle previous_;
    retry::SiteWatch site_;
    std::optional<Failure> stop_;  // why the run ended at the form it came to last
    bool accepting_ = true;
    bool ended_ = false;
    int concluded_ = 0;
    std::uint64_t received_ = 0;  // bytes of every form, every attempt
    std::optional<HttpAddress> base_;
    std::deque<std::unique_ptr<Form>> forms_;  // offered and not yet done with, in page order
    FormCommitter committer_;
};

}  // namespace kestrova
