/*
 * Turns a job's outcome into per-form records and totals, including forms the run never got to.
 * Those are held as their source, either listing text or a shared list of entries, plus a number
 * to skip, and become records only while visited. ForEachForm gives the stored records first, then
 * the unreached ones.
 */
#include "job/job_report.h"

#include <utility>

namespace kestrova {

FormRecord FormRecord::Listed(const FormEntry& entry, ByteText address) {
    return {entry.title,
            entry.stamp,
            std::move(address),
            FormRecord::Outcome::kNotReached,
            {},
            0,
            {},
            0};
}

UnreachedForms::UnreachedForms(ByteText region, std::size_t skip, std::optional<HttpAddress> base)
    : region_(std::make_shared<const ByteText>(std::move(region))),
      skip_(skip),
      base_(std::move(base)) {
    std::size_t seen = 0;
    WalkEntries(*region_, [&](const FormEntry&) {
        ++seen;
        return true;
    });
    // The sizes are unsigned, hence the comparison first: 10 entries with 7 skipped leave 3, while
    // skipping 12 gives 0 instead of wrapping round.
    count_ = seen > skip_ ? seen - skip_ : 0;
}

UnreachedForms::UnreachedForms(std::shared_ptr<const std::vector<FormEntry>> forms,
                               std::size_t skip)
    : forms_(std::move(forms)), skip_(skip) {
    count_ = forms_ && forms_->size() > skip_ ? forms_->size() - skip_ : 0;
}

void UnreachedForms::ForEach(const std::function<void(const FormRecord&)>& visit) const {
    if (forms_) {
        // Their addresses are absolute already.
        for (std::size_t form = skip_; form < forms_->size(); ++form) {
            visit(FormRecord::Listed((*forms_)[form], (*forms_)[form].address));
        }
        return;
    }
    if (!region_ || count_ == 0) return;
    // Resolving works on a copy, so `base_` stays put and a second visit gives the same addresses.
    std::optional<HttpAddress> base = base_;
    std::size_t seen = 0;
    WalkEntries(*region_, [&](const FormEntry& entry) {
        // Skipped entries are not resolved, so `base_` must already be the base that holds after
        // them.
        if (seen++ < skip_) return true;
        // Resolved as the run would have: nothing is requested.
        visit(FormRecord::Listed(entry, FollowLink(base, entry.address).value_or(entry.address)));
        return true;
    });
}

JobReport::Counts JobReport::Count() const {
    Counts counts;
    counts.listed = forms.size() + unreached.size();
    for (const FormRecord& form : forms) {
        switch (form.outcome) {
            case FormRecord::Outcome::kDownloaded:
                ++counts.downloaded;
                counts.bytes += form.bytes;
                break;
            case FormRecord::Outcome::kSkipped:
                ++counts.skipped;
                break;
            case FormRecord::Outcome::kFailed:
                ++counts.failed;
                break;
            // Counted in `listed` alone, so the other counts may add up to less.
            case FormRecord::Outcome::kNotReached:
                break;
        }
    }
    return counts;
}

void JobReport::ForEachForm(const std::function<void(const FormRecord&)>& visit) const {
    for (const FormRecord& form : forms) visit(form);
    unreached.ForEach(visit);
}

const FormRecord* JobReport::EndedAt() const {
    if (end != End::kEndedEarly || forms.empty()) return nullptr;
    // Points into `forms`, so it holds only while that element stays in place.
    return &forms.back();
}

// Skipped or unreached forms do not make this false.
bool JobReport::AllDone() const { return end == End::kCompleted && Count().failed == 0; }

}  // namespace kestrova
