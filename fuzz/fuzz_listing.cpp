// The listing reader on an arbitrary page: region, validity, the entry walk and file names.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "job/extract.h"
#include "job/listing.h"
#include "job/save_folder.h"
#include "text/ascii.h"
#include "text/gbk.h"

namespace {

using kestrova::ByteView;
using kestrova::FormEntry;

constexpr std::string_view kFolder = "/srv/forms";

bool IsCleaned(ByteView text) {
    return kestrova::TrimControl(text).size() == text.size() && text.find('\'') == ByteView::npos;
}

bool CheckEntry(const FormEntry& entry) {
    KESTROVA_CHECK(!entry.title.empty() && !entry.address.empty(),
                   "title and address are never empty");
    KESTROVA_CHECK(IsCleaned(entry.title) && IsCleaned(entry.address),
                   "title and address are cleaned");
    KESTROVA_CHECK(entry.stamp.starts_with("20") && entry.stamp.find('-') == std::string::npos,
                   "the stamp is 20 and the date without '-'");

    // What a person sees of an entry (the log line, the failed: and new: lines) holds no
    // control byte, whatever the page held.
    const std::string shown = kestrova::ascii::Printable(kestrova::GbkToUtf8Lossy(entry.title)) +
                              kestrova::ascii::Printable(kestrova::GbkToUtf8Lossy(entry.stamp));
    KESTROVA_CHECK(std::none_of(shown.begin(), shown.end(), kestrova::ascii::IsControl),
                   "no printed line holds a control byte");

    const auto path = kestrova::TargetPath(kFolder, entry);
    if (!path) return true;
    const std::string prefix = std::string(kFolder) + "/";
    KESTROVA_CHECK(path->starts_with(prefix), "the path starts with the folder and one '/'");
    const std::string_view name = std::string_view(*path).substr(prefix.size());
    KESTROVA_CHECK(name.find('/') == std::string_view::npos, "no '/' in the file name");
    KESTROVA_CHECK(name.find('\\') == std::string_view::npos, "no '\\' in the file name");
    KESTROVA_CHECK(std::none_of(path->begin(), path->end(), kestrova::ascii::IsControl),
                   "no control byte in the path");
    KESTROVA_CHECK(path->ends_with(").doc"), "the path ends with ).doc");
    return true;
}

// The walk as its contract reads: one ExtractBetween("<li>", "</li>") on the rest of the region
// per entry, then on past the first "</li>". WalkEntries does this in one pass, reusing marker
// hits that still lie ahead, and must find the same entries.
std::vector<FormEntry> PlainWalk(ByteView region) {
    std::vector<FormEntry> entries;
    ByteView rest = region;
    do {
        if (auto entry = kestrova::ParseEntry(kestrova::ExtractBetween("<li>", "</li>", rest))) {
            entries.push_back(std::move(*entry));
        }
        const auto end = rest.find("</li>");
        if (end == ByteView::npos) break;
        rest.remove_prefix(end + 5);
    } while (rest.find("</li>") != ByteView::npos);
    return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page(reinterpret_cast<const char*>(data), size);
    const std::string region = kestrova::FormsRegion(page);
    (void)kestrova::IsValidRegion(region);
    kestrova::WalkEntries(region, CheckEntry);
    // The walk on its own, without the region cut first, reaches entries the region markers
    // would have to be found for.
    std::vector<FormEntry> walked;
    kestrova::WalkEntries(page, [&walked](const FormEntry& entry) {
        walked.push_back(entry);
        return CheckEntry(entry);
    });
    KESTROVA_CHECK(walked == PlainWalk(page), "the walk finds what one cut per entry finds");
    return 0;
}
