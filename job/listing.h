#pragma once

#include <functional>
#include <optional>

#include "text/byte_text.h"

namespace kestrova {

// Reading the forms page as bytes: the region that lists the forms and its entries. What an
// entry becomes on disk is the save folder's business (save_folder.h).

// One listed form, as cut from the page: GBK bytes, cleaned, never resolved or decoded. A
// form read from a web page (html_listing.h) has its title in GBK too, an absolute address,
// its document's own extension, and a stamp of eight digits or none.
struct FormEntry {
    ByteText title;              // non-empty
    ByteText stamp;              // "20" + the page date without "-", e.g. "20080115"
    ByteText address;            // non-empty, the link exactly as written
    ByteText extension = "doc";  // what the file's name ends in, lower case, without its dot
    friend bool operator==(const FormEntry&, const FormEntry&) = default;
};

// The forms region of a listing page (cleaned, as every cut piece is).
[[nodiscard]] ByteText FormsRegion(ByteView page);

// A region is a genuine listing when it names the claims form.
[[nodiscard]] bool IsValidRegion(ByteView region) noexcept;

// Cuts title, date and address out of one list entry; nullopt when title or address is
// empty (such entries are passed over without a word).
[[nodiscard]] std::optional<FormEntry> ParseEntry(ByteView entry);

// Walks the entries of a region in page order, calling `visit` for each record before the
// next entry is cut, so the caller can download one form at a time. `visit` returns false
// to stop the walk. The body runs at least once, even for a region without "</li>".
// Linear in the region's size whatever it holds: the remaining region is a view, marker
// positions found once are reused while they still lie ahead, and an entry cut again (a stray
// "</li>" before it) hands on the record parsed the first time.
void WalkEntries(ByteView region, const std::function<bool(const FormEntry&)>& visit);

}  // namespace kestrova
