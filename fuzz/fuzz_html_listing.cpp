// The HTML listing reader on an arbitrary page and Content-Type: no crash, and what it offers is
// fit to name files: every title readable, none with a control character or a bidirectional
// override, each document once, an extension of a document, a stamp of eight digits or none.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "job/address.h"
#include "job/html_listing.h"
#include "text/ascii.h"
#include "text/charset.h"

namespace {

// Control characters (C0, DEL, C1) and the bidirectional marks, embeddings, overrides and
// isolates, as UTF-8.
bool HoldsUnwantedCharacter(std::string_view utf8) {
    if (std::any_of(utf8.begin(), utf8.end(), kestrova::ascii::IsControl)) return true;
    for (std::size_t at = 0; at + 1 < utf8.size(); ++at) {
        const auto first = static_cast<unsigned char>(utf8[at]);
        const auto second = static_cast<unsigned char>(utf8[at + 1]);
        if (first == 0xC2 && second >= 0x80 && second <= 0x9F) return true;  // C1
        if (first == 0xD8 && second == 0x9C) return true;                    // U+061C
        if (first == 0xE2 && at + 2 < utf8.size() && second == 0x80) {
            const auto third = static_cast<unsigned char>(utf8[at + 2]);
            if (third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE)) return true;
        }
        if (first == 0xE2 && at + 2 < utf8.size() && second == 0x81) {
            const auto third = static_cast<unsigned char>(utf8[at + 2]);
            if (third >= 0xA6 && third <= 0xA9) return true;  // U+2066..U+2069
        }
    }
    return false;
}

// An address with its scheme and host in lower case: the same document however its host is
// written.
std::string DocumentKey(std::string_view address) {
    const std::size_t path = address.find('/', address.find("://") + 3);
    return kestrova::ascii::Lower(address.substr(0, path)) +
           std::string(address.substr(std::min(path, address.size())));
}

constexpr std::array<std::string_view, 6> kContentTypes{"",
                                                        "text/html",
                                                        "text/html; charset=utf-8",
                                                        "text/html; charset=gbk",
                                                        "text/html; charset=utf-16le",
                                                        "text/html; charset=big5"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the answer's Content-Type; the rest is the page.
    const std::string_view content_type = kContentTypes[data[0] % kContentTypes.size()];
    const std::string page(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto address = kestrova::ResolveAddress(nullptr, "http://forms.example.cn/a/b/list.html");
    const kestrova::HtmlListingPage read = kestrova::ReadHtmlListing(page, *address, content_type);

    std::set<std::string> documents;
    for (const kestrova::HtmlForm& form : read.forms) {
        KESTROVA_CHECK(!form.title.empty(), "a title is never empty");
        KESTROVA_CHECK(kestrova::IsValidUtf8(form.title), "a title is UTF-8");
        KESTROVA_CHECK(!HoldsUnwantedCharacter(form.title),
                       "no control character or bidi override in a title");
        KESTROVA_CHECK(form.title.front() != ' ' && form.title.back() != ' ', "a title is trimmed");
        KESTROVA_CHECK(form.stamp.empty() ||
                           (form.stamp.size() == 8 && kestrova::ascii::AllDigits(form.stamp)),
                       "a stamp is eight digits or none");
        KESTROVA_CHECK(kestrova::IsDocumentExtension(form.extension) &&
                           form.extension == kestrova::ascii::Lower(form.extension),
                       "the extension is a document's, lower case");
        KESTROVA_CHECK(form.address.starts_with("http://") || form.address.starts_with("https://"),
                       "the address is absolute http or https");
        KESTROVA_CHECK(std::all_of(form.address.begin(), form.address.end(),
                                   [](char c) {
                                       const auto byte = static_cast<unsigned char>(c);
                                       return byte > 0x20 && byte < 0x7F;
                                   }),
                       "the address is printable ASCII");
        KESTROVA_CHECK(documents.insert(DocumentKey(form.address)).second,
                       "each document at most once");
    }
    return 0;
}
