#pragma once

// The pages the HTML listing benchmarks read: a plain list of entries, and the hostile pages
// (a million nested elements, a million links to one document, a 1 MB title), each padded to
// a given size.

#include <string>
#include <string_view>

namespace kestrova::bench {

// A UTF-8 list of `entries` forms, each with a title, a date and a link to its own document.
std::string PlainHtmlPage(int entries);

// A plain page of about `bytes` bytes.
std::string PlainHtmlPageOfSize(std::size_t bytes);

// "nested", "links" or "title": the hostile page of that kind.
std::string HostileHtmlPage(std::string_view kind);

// The 2008 page (GBK, its markers around a list) with `entries` forms, read by both readers.
std::string MarkerPage(int entries);

}  // namespace kestrova::bench
