#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/address.h"
#include "job/failure.h"
#include "job/http_client.h"
#include "job/listing.h"
#include "text/byte_text.h"

namespace kestrova {

// A forms listing read as web pages (html_listing.h): its first page and the pages the "next
// page" links lead to, with the forms as the job downloads them.

// The most pages one listing is read over.
inline constexpr int kMostListingPages = 100;

struct HtmlPages {
    std::vector<FormEntry> forms;  // in page order across pages, each document once
    int pages = 0;                 // pages read, the first included
    // Why a later page could not be read: the run ends as when the listing fails.
    std::optional<Failure> failure;
    int failed_attempts = 0;  // the requests made for that page
};

// Fetches one further page into `body`, by its absolute address; `attempts` says how many
// requests were made.
using PageFetch = std::function<FetchResult(ByteView address, ByteText& body, int& attempts)>;

// Reads the first page (already fetched: its body, its address after redirects and its
// Content-Type), then follows its next-page links on the same host, each page once, at most
// kMostListingPages in all. Titles become GBK, a character GBK lacks becoming "_".
[[nodiscard]] HtmlPages ReadHtmlPages(ByteText first, const HttpAddress& first_address,
                                      std::string_view content_type, const PageFetch& fetch);

// "yyyymmdd" of an HTTP date (a Last-Modified value) in UTC, or nullopt when it is none.
[[nodiscard]] std::optional<std::string> StampFromHttpDate(std::string_view value);

}  // namespace kestrova
