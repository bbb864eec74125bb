#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/address.h"
#include "job/failure.h"
#include "job/listing.h"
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

    // A listed form the run has not come to yet, its link resolved to `address`.
    [[nodiscard]] static FormRecord Listed(const FormEntry& entry, ByteText address);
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

}  // namespace kestrova
