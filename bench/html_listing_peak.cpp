// Peak memory of reading one page as HTML, against the page's size: html_listing_peak KIND,
// KIND one of plain, nested, links, title. Prints the page's bytes, the resident memory
// before reading (the page built) and the peak after, from /proc/self/status.
// html_listing_peak entries N TIMES reads a list of N entries TIMES times instead, for
// instruction counts that the machine's load does not move (perf stat -e instructions:u,
// against TIMES 0).
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/html_pages.h"
#include "job/address.h"
#include "job/html_listing.h"

namespace {

long StatusKib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string kind = argc > 1 ? argv[1] : "plain";
    if (kind == "entries" && argc > 3) {
        const std::string page = kestrova::bench::PlainHtmlPage(std::stoi(argv[2]));
        const auto address = kestrova::ResolveAddress(nullptr, "http://forms.example.gov.cn/a/");
        std::size_t forms = 0;
        for (int i = std::stoi(argv[3]); i > 0; --i) {
            forms += kestrova::ReadHtmlListing(page, *address, "text/html").forms.size();
        }
        std::printf("entries %s read %s times: %zu forms\n", argv[2], argv[3], forms);
        return 0;
    }
    const std::string page =
        kind == "plain"
            ? kestrova::bench::PlainHtmlPageOfSize(kestrova::bench::HostileHtmlPage("links").size())
            : kestrova::bench::HostileHtmlPage(kind);
    const long before = StatusKib("VmRSS");
    const auto address = kestrova::ResolveAddress(nullptr, "http://forms.example.gov.cn/a/");
    const auto read = kestrova::ReadHtmlListing(page, *address, "text/html");
    const long peak = StatusKib("VmHWM");
    std::printf("%s bytes %zu forms %zu rss_before_kib %ld peak_kib %ld\n", kind.c_str(),
                page.size(), read.forms.size(), before, peak);
    return 0;
}
