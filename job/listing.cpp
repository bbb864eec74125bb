#include "job/listing.h"

#include <algorithm>

#include "job/extract.h"
#include "job/texts.h"

namespace kestrova {
namespace {

constexpr ByteView kRegionStart = "<div class=\"more3 a07\"></div>";
constexpr ByteView kRegionEnd = "<div class=\"clear\"></div>";
constexpr ByteView kEntryStart = "<li>";
constexpr ByteView kEntryEnd = "</li>";
constexpr ByteView kDateStart = "class=\"time2\">";
constexpr ByteView kDateEnd = "</span>";
constexpr ByteView kTitleStart = "a01>";
constexpr ByteView kTitleEnd = "<";
constexpr ByteView kAddressStart = "href=\"";
constexpr ByteView kAddressEnd = "\"";

// Finds a marker in `page` at or after a moving offset, remembering the hit while it still
// lies ahead: the walk asks for the next "<li>" once per entry, and rescanning the same
// stretch for every stray "</li>" before it would make the walk quadratic.
class ForwardFinder {
  public:
    ForwardFinder(ByteView page, ByteView marker) : page_(page), marker_(marker) {}

    std::size_t FindFrom(std::size_t from) {
        if (!scanned_ || (hit_ != ByteView::npos && hit_ < from)) {
            hit_ = page_.find(marker_, from);
            scanned_ = true;
        }
        return hit_;
    }

  private:
    ByteView page_;
    ByteView marker_;
    std::size_t hit_ = ByteView::npos;
    bool scanned_ = false;
};

// Cuts the entry that ExtractBetween("<li>", "</li>", region.substr(offset)) would, without
// copying the remaining region, for offsets that never decrease. A stray "</li>" before an
// entry makes the walk cut that entry again: while the next "<li>" stays where it was, the
// entry is the same, and its record is handed on without searching or parsing it again.
class EntryCutter {
  public:
    explicit EntryCutter(ByteView region) : region_(region), entry_start_(region, kEntryStart) {}

    const std::optional<FormEntry>& CutFrom(std::size_t offset) {
        const std::size_t p = entry_start_.FindFrom(offset);
        if (p != ByteView::npos && p == cut_at_) return record_;
        const ByteView rest = region_.substr(offset);
        const std::size_t start_in_rest = p == ByteView::npos ? ByteView::npos : p - offset;
        record_ =
            ParseEntry(CleanPiece(RawBetweenFrom(start_in_rest, kEntryStart, kEntryEnd, rest)));
        cut_at_ = p;
        return record_;
    }

  private:
    ByteView region_;
    ForwardFinder entry_start_;
    std::size_t cut_at_ = ByteView::npos;  // the "<li>" of the last entry cut; npos: none
    std::optional<FormEntry> record_;
};

// "20" + date, with every "-" removed.
ByteText StampFromDate(ByteView date) {
    ByteText stamp = "20";
    stamp.append(date);
    std::erase(stamp, '-');
    return stamp;
}

}  // namespace

ByteText FormsRegion(ByteView page) { return ExtractBetween(kRegionStart, kRegionEnd, page); }

bool IsValidRegion(ByteView region) noexcept {
    return region.find(texts::kValidityMarker) != ByteView::npos;
}

std::optional<FormEntry> ParseEntry(ByteView entry) {
    FormEntry record;
    record.stamp = StampFromDate(ExtractBetween(kDateStart, kDateEnd, entry));
    record.title = ExtractBetween(kTitleStart, kTitleEnd, entry);
    record.address = ExtractBetween(kAddressStart, kAddressEnd, entry);
    if (record.title.empty() || record.address.empty()) return std::nullopt;
    return record;
}

void WalkEntries(ByteView region, const std::function<bool(const FormEntry&)>& visit) {
    EntryCutter cutter(region);
    ForwardFinder entry_end(region, kEntryEnd);
    std::size_t offset = 0;  // the remaining region is region.substr(offset)
    do {
        if (const auto& record = cutter.CutFrom(offset)) {
            if (!visit(*record)) return;
        }
        const std::size_t k = entry_end.FindFrom(offset);
        if (k == ByteView::npos) return;
        offset = k + kEntryEnd.size();
    } while (entry_end.FindFrom(offset) != ByteView::npos);
}

}  // namespace kestrova
