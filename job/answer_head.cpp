#include "job/answer_head.h"

#include "text/ascii.h"

namespace kestrova {
namespace {

// "HTTP/1.1 404 Not Found" gives 404; anything else that is not a status line gives 0.
int ParseStatusLine(std::string_view line) {
    if (!ascii::StartsWithNoCase(line, "HTTP/")) return 0;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    const auto status = ascii::ParseDecimal(line.substr(space + 1, 3));
    if (!status) return 0;
    if (line.size() > space + 4 && line[space + 4] != ' ') return 0;  // "2000" is no status
    return *status >= 100 ? static_cast<int>(*status) : 0;
}

}  // namespace

bool AnswerHead::Refuse(std::string why) {
    refusal_ = std::move(why);
    return false;
}

Framing AnswerHead::framing() const {
    if (chunked_) return Framing::kChunked;
    if (content_length_) return Framing::kLength;
    return Framing::kUntilClose;
}

bool AnswerHead::Take(std::string_view line) {
    if (refused()) return false;
    bytes_ += line.size();
    if (bytes_ > kMaxAnswerHeadBytes) return Refuse("answer head too large");
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > kMaxHeadLineBytes) return Refuse("header line too long");
    // Many parsers take a bare CR for a line end: the head would read two ways.
    if (line.find('\r') != std::string_view::npos) return Refuse("CR inside a header line");
    switch (state_) {
        case State::kStatusLine:
            return TakeStatusLine(line);
        case State::kHeaders:
            return TakeHeaderLine(line);
        case State::kDone:
            return true;  // trailers of a chunked body: nothing in them is used
    }
    return true;
}

bool AnswerHead::TakeStatusLine(std::string_view line) {
    status_ = ParseStatusLine(line);
    if (status_ == 0) return Refuse("unreadable status line");
    // A new answer: the headers of an interim one count for nothing.
    content_length_.reset();
    chunked_ = false;
    location_.reset();
    retry_after_.reset();
    content_type_.clear();
    state_ = State::kHeaders;
    previous_line_ = LineKind::kStatus;
    return true;
}

bool AnswerHead::TakeHeaderLine(std::string_view line) {
    if (line.empty()) {
        // After an interim answer the next line is a status line again.
        state_ = status_ < 200 ? State::kStatusLine : State::kDone;
        return true;
    }
    if (ascii::IsBlank(line.front())) {
        // A folded line onto the status line or a framing header would change how the
        // answer is read; onto any other header it only continues a value we ignore.
        if (previous_line_ != LineKind::kOther) return Refuse("folded header line");
        return true;
    }
    previous_line_ = LineKind::kOther;
    if (ascii::StartsWithNoCase(line, "location:")) {
        if (!AddLocation(line.substr(9))) return false;
    } else if (ascii::StartsWithNoCase(line, "content-type:")) {
        content_type_ = std::string(ascii::TrimBlanks(line.substr(13)));
    } else if (ascii::StartsWithNoCase(line, "retry-after:")) {
        retry_after_ = std::string(ascii::TrimBlanks(line.substr(12)));
    } else if (ascii::StartsWithNoCase(line, "set-cookie:")) {
        set_cookies_.emplace_back(line.substr(11));
    } else if (ascii::StartsWithNoCase(line, "content-length:")) {
        previous_line_ = LineKind::kFraming;
        if (!AddLength(line.substr(15))) return false;
    } else if (ascii::StartsWithNoCase(line, "transfer-encoding:")) {
        previous_line_ = LineKind::kFraming;
        if (!AddCodings(line.substr(18))) return false;
    }
    // RFC 9112 6.3 names both together a sign of request smuggling.
    if (chunked_ && content_length_) return Refuse("both Content-Length and chunked");
    return true;
}

// The codings of one Transfer-Encoding line, added to those of earlier lines. "chunked" must
// come last and once; any coding but "identity" and "chunked" leaves a body that cannot be
// undone, and a form stored that way would be corrupt.
bool AnswerHead::AddCodings(std::string_view list) {
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string coding = ascii::Lower(ascii::TrimBlanks(list.substr(0, comma)));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (coding.empty()) continue;
        if (chunked_) return Refuse("a transfer coding after chunked");
        if (coding == "chunked") {
            chunked_ = true;
        } else if (coding != "identity") {
            return Refuse("unknown transfer coding");
        }
    }
    return true;
}

// libcurl reads an oversized length as "until close" and takes the last of several, either
// of which could pass a cut-off answer for a complete one.
bool AnswerHead::AddLength(std::string_view text) {
    const std::string_view value = ascii::TrimBlanks(text);
    const auto length = value.size() > 18 ? std::nullopt : ascii::ParseDecimal(value);
    if (!length) return Refuse("invalid Content-Length");
    if (content_length_ && *content_length_ != *length) return Refuse("invalid Content-Length");
    content_length_ = *length;
    return true;
}

// Two different places to go would let the client and a proxy on the path part ways.
bool AnswerHead::AddLocation(std::string_view text) {
    const std::string_view value = ascii::TrimBlanks(text);
    if (location_ && *location_ != value) return Refuse("two different Location headers");
    location_ = std::string(value);
    return true;
}

bool AnswerHead::End() {
    if (refused()) return false;
    if (!complete()) return Refuse("head ends before its blank line");
    return true;
}

AnswerHead ReadAnswerHead(std::string_view bytes) {
    AnswerHead head;
    while (!head.complete() && !bytes.empty() && !head.refused()) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) break;
        head.Take(bytes.substr(0, end + 1));
        bytes.remove_prefix(end + 1);
    }
    head.End();
    return head;
}

}  // namespace kestrova
