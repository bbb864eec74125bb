// The answer head as a hostile server writes it: any bytes, read as a head from the start.
//
// Property: an answer is either refused, or is complete with one final status and exactly one
// framing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "job/answer_head.h"

namespace {

using kestrova::AnswerHead;
using kestrova::Framing;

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
