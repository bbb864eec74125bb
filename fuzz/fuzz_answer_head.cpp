// The answer head as a hostile server writes it: any bytes, read as a head from the start.
//
// Property: an answer is either refused, or has exactly one status (the one on the first line
// of its final answer, after any interim 1xx answers) and exactly one framing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "job/answer_head.h"

namespace {

using kestrova::AnswerHead;
using kestrova::Framing;

// The next line of `rest`, without its line end; `rest` moves past it.
std::string_view NextLine(std::string_view& rest) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The three digits after the first space, read without the module's own parser.
int StatusOf(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return -1;
    int status = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return -1;
        status = status * 10 + (c - '0');
    }
    return status;
}

// The status on the first line of the answer after the interim ones.
int FinalStatus(std::string_view bytes) {
    for (;;) {
        const int status = StatusOf(NextLine(bytes));
        if (status < 100 || status >= 200) return status;
        while (!bytes.empty() && !NextLine(bytes).empty()) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const AnswerHead head = kestrova::ReadAnswerHead(input);
    if (head.refused()) {
        KESTROVA_CHECK(!head.refusal().empty(), "a refusal says why");
        return 0;
    }
    KESTROVA_CHECK(head.complete(), "an accepted head is complete");
    KESTROVA_CHECK(head.bytes() <= kestrova::kMaxAnswerHeadBytes, "an accepted head is bounded");
    KESTROVA_CHECK(head.status() >= 200 && head.status() <= 999, "a final status");
    KESTROVA_CHECK(head.status() == FinalStatus(input),
                   "the status is the final answer's first line's");
    switch (head.framing()) {
        case Framing::kChunked:
            KESTROVA_CHECK(!head.content_length(), "chunked has no length beside it");
            break;
        case Framing::kLength:
            KESTROVA_CHECK(head.content_length().has_value(), "a length framing has its length");
            break;
        case Framing::kUntilClose:
            KESTROVA_CHECK(!head.content_length(), "no length, no length framing");
            break;
    }
    return 0;
}
