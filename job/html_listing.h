#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/address.h"
#include "text/byte_text.h"

namespace kestrova {

// Reading a forms page in the layouts sites use today: a list, a table or paragraphs of links
// to documents, in whatever charset the page is written, as a person reading it would. The
// markers of listing.h read the one page of 2008; this reads the others.

// One document the page offers, all in UTF-8.
struct HtmlForm {
    // The link's title attribute, else its text, else its entry's text less the dates, serial
    // numbers and words such as 下载; entities decoded, white space runs one space, no
    // control character or bidirectional override; never empty.
    std::string title;
    std::string stamp;  // "yyyymmdd" from the first date in the entry; empty when none
    // Absolute, as AbsoluteForm writes it, its host in lower case, non-ASCII bytes %-encoded.
    std::string address;
    std::string extension;  // the document's, lower case: "doc", "docx", "pdf", ...
    friend bool operator==(const HtmlForm&, const HtmlForm&) = default;
};

struct HtmlListingPage {
    // In page order, each document once (its first link wins); a deque, which grows without
    // moving what it holds.
    std::deque<HtmlForm> forms;
    // The page a "next page" link points at (rel="next", or a link that says 下一页, Next, »,
    // ...), when the page has one that is http or https.
    std::optional<HttpAddress> next;
    std::string charset;  // what the page was read as: "UTF-8", "GB18030", ...
};

// Reads one page. `address` is where the page was found (after redirects): links resolve
// against it, or against the page's <base href>. `content_type` is the answer's header, whose
// charset wins over the page's own <meta>; then a byte order mark; then UTF-8 when the bytes
// are valid UTF-8; else GBK (read as GB18030). A pure function of its arguments: linear in
// the page, whatever it holds (elements nested past 256 levels end the reading there).
[[nodiscard]] HtmlListingPage ReadHtmlListing(ByteView page, const HttpAddress& address,
                                              std::string_view content_type);

// Whether `extension` (without its dot, any case) is one a form document is saved under: doc,
// docx, pdf, xls, xlsx, wps, et, rtf, odt, ods, zip, rar, 7z.
[[nodiscard]] bool IsDocumentExtension(std::string_view extension) noexcept;

// "yyyymmdd" for the first date in a UTF-8 text written yyyy-mm-dd, yyyy/m/d, yyyy.m.d,
// yyyy年m月d日 or yy-mm-dd (taken as 20yy); digits right before or after a date make it none.
[[nodiscard]] std::optional<std::string> FirstDateStamp(std::string_view utf8);

}  // namespace kestrova
