/*
 * Collects the start of a body across chunks of any size, then checks it and the content type for
 * an HTML page.
 */
#include "job/document_start.h"

#include <algorithm>

#include "text/ascii.h"

namespace kestrova {

void DocumentStart::Take(std::string_view chunk) {
    // With 1000 bytes held, a 100-byte chunk adds 24; later chunks add nothing.
    if (kept_.size() < kKept) kept_.append(chunk.substr(0, kKept - kept_.size()));
}

bool DocumentStart::IsWebPage(std::string_view content_type) const {
    const std::string_view media =
        ascii::TrimBlanks(content_type.substr(0, content_type.find(';')));
    if (!ascii::EqualsNoCase(media, "text/html")) return false;
    std::string_view body = kept_;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    const auto first = std::find_if_not(body.begin(), body.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
    });
    // A body of white space alone leaves an empty view, which matches neither opening.
    body.remove_prefix(static_cast<std::size_t>(first - body.begin()));
    return ascii::StartsWithNoCase(body, "<!doctype html") ||
           ascii::StartsWithNoCase(body, "<html");
}

}  // namespace kestrova
