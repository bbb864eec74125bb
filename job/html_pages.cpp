#include "job/html_pages.h"

#include <cstdio>
#include <unordered_set>
#include <utility>

#include "job/html_listing.h"
#include "job/http_date.h"
#include "text/ascii.h"
#include "text/gbk.h"

namespace kestrova {
namespace {

// A title in the job's GBK. GBK lacks some characters a UTF-8 page can hold (emoji, rare
// ideographs): each becomes "_", which any file system takes, rather than losing the form.
ByteText TitleInGbk(std::string_view utf8) {
    if (auto whole = Utf8ToGbk(utf8)) return std::move(*whole);
    ByteText gbk;
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t length = 1;
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (lead >= 0xF0) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = 3;
        } else if (lead >= 0xC0) {
            length = 2;
        }
        length = std::min(length, utf8.size() - at);
        if (auto one = Utf8ToGbk(utf8.substr(at, length))) {
            gbk += *one;
        } else {
            gbk += '_';
        }
        at += length;
    }
    return gbk;
}

// A page or a document whatever case its host is written in.
std::string Key(const HttpAddress& address) {
    HttpAddress key = address;
    key.host = ascii::Lower(key.host);
    return AbsoluteForm(key);
}

std::string Key(std::string_view absolute) {
    const auto address = ResolveAddress(nullptr, absolute);
    return address ? Key(*address) : std::string(absolute);
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar), without the
// system's time zone calls, which differ between systems.
std::string CivilStamp(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long month_index = (5 * day_of_year + 2) / 153;
    const long long day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const long long month = month_index < 10 ? month_index + 3 : month_index - 9;
    const long long year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04lld%02lld%02lld", year, month, day);
    return stamp;
}

}  // namespace

std::optional<std::string> StampFromHttpDate(std::string_view value) {
    value = ascii::TrimBlanks(value);
    // Every HTTP date form starts with the day's name; the looser readings of a cookie's
    // Expires would take a bare "20200102" too.
    if (value.empty() || !ascii::IsAlpha(value.front())) return std::nullopt;
    const std::optional<std::time_t> when = ReadHttpDate(value);
    if (!when) return std::nullopt;
    const long long seconds = *when;
    const long long days = seconds / 86400 - (seconds < 0 && seconds % 86400 != 0 ? 1 : 0);
    std::string stamp = CivilStamp(days);
    if (stamp.size() != 8) return std::nullopt;
    return stamp;
}

HtmlPages ReadHtmlPages(ByteText first, const HttpAddress& first_address,
                        std::string_view content_type, const PageFetch& fetch) {
    HtmlPages pages;
    std::unordered_set<std::string> documents;
    std::unordered_set<std::string> seen_pages{Key(first_address)};
    const std::string host = ascii::Lower(first_address.host);
    ByteText body = std::move(first);
    HttpAddress address = first_address;
    std::string type(content_type);
    for (;;) {
        HtmlListingPage page = ReadHtmlListing(body, address, type);
        body = ByteText();
        ++pages.pages;
        for (HtmlForm& form : page.forms) {
            if (!documents.insert(Key(form.address)).second) continue;
            pages.forms.push_back({TitleInGbk(form.title), std::move(form.stamp),
                                   std::move(form.address), std::move(form.extension)});
        }
        // Only pages of the same site, each once: a pager that leads back, or away, ends here.
        if (!page.next || pages.pages >= kMostListingPages ||
            ascii::Lower(page.next->host) != host || !seen_pages.insert(Key(*page.next)).second) {
            return pages;
        }
        const std::string next = AbsoluteForm(*page.next);
        int attempts = 0;
        const FetchResult fetched = fetch(next, body, attempts);
        if (!fetched.ok()) {
            pages.failure = Failure{fetched.outcome.failure().kind,
                                    "page " + std::to_string(pages.pages + 1) + " " + next + ": " +
                                        fetched.outcome.failure().detail,
                                    fetched.outcome.failure().error_number};
            pages.failed_attempts = attempts;
            return pages;
        }
        address = fetched.final_address.value_or(*page.next);
        // A redirect to a page read already ends the reading too.
        if (fetched.final_address && !(Key(*fetched.final_address) == Key(*page.next)) &&
            !seen_pages.insert(Key(*fetched.final_address)).second) {
            return pages;
        }
        type = fetched.content_type;
    }
}

}  // namespace kestrova
