#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Status and header lines longer than this are refused.
inline constexpr std::size_t kMaxHeadLineBytes = 16384;
// A whole answer head (interim answers included) larger than this is refused: it also
// bounds what the cookie store can be made to hold.
inline constexpr std::size_t kMaxAnswerHeadBytes = std::size_t{300} * 1024;

// How the body of an answer ends.
enum class Framing {
    kUntilClose,  // neither a length nor chunked: the body runs until the server closes
    kLength,      // Content-Length bytes
    kChunked,     // chunked transfer coding
};

// The head of one answer read line by line as it arrives, interim 1xx answers included,
// with the refusals of heads that could be read two ways.
//
// Only the first line of an answer is its status line: a later line that looks like one
// ("HTTP/1.1 200 OK: x") is a header. A refused head stays refused; lines given after
// that are not read.
class AnswerHead {
  public:
    // Takes one line as received, with or without its line end. False once refused.
    bool Take(std::string_view line);

    // The bytes have ended: a head that is not complete is refused. False when refused.
    bool End();

    [[nodiscard]] bool refused() const { return !refusal_.empty(); }
    // Why the head was refused, empty while it is acceptable.
    [[nodiscard]] const std::string& refusal() const { return refusal_; }
    // The blank line that ends a final (not 1xx) answer's head has been taken.
    [[nodiscard]] bool complete() const { return state_ == State::kDone; }
    // The status of the answer being read, 0 before its status line.
    [[nodiscard]] int status() const { return status_; }
    [[nodiscard]] Framing framing() const;
    [[nodiscard]] std::optional<std::uint64_t> content_length() const { return content_length_; }
    // The Location header's value, trimmed, when the answer has one.
    [[nodiscard]] const std::optional<std::string>& location() const { return location_; }
    // The final answer's Content-Type value, trimmed; empty when it has none.
    [[nodiscard]] const std::string& content_type() const { return content_type_; }
    // The final answer's Last-Modified value, trimmed; empty when it has none.
    [[nodiscard]] const std::string& last_modified() const { return last_modified_; }
    // The final answer's Retry-After value, trimmed, when it has one: how long a busy server
    // asks to be left alone, in seconds or as an HTTP date.
    [[nodiscard]] const std::optional<std::string>& retry_after() const { return retry_after_; }
    // Set-Cookie values in the order received, of interim and final answers alike.
    [[nodiscard]] const std::vector<std::string>& set_cookies() const { return set_cookies_; }
    // Every head byte taken so far, line ends included.
    [[nodiscard]] std::size_t bytes() const { return bytes_; }

    // A complete 2xx answer without Location: the only answer whose body is the document.
    [[nodiscard]] bool Succeeded() const {
        return complete() && status_ >= 200 && status_ < 300 && !location_;
    }

  private:
    enum class State { kStatusLine, kHeaders, kDone };
    // What the line before was, for a folded (white-space-led) line that continues it.
    enum class LineKind { kStatus, kFraming, kOther };

    bool Refuse(std::string why);
    bool TakeStatusLine(std::string_view line);
    bool TakeHeaderLine(std::string_view line);
    bool AddCodings(std::string_view list);
    bool AddLength(std::string_view text);
    bool AddLocation(std::string_view text);

    State state_ = State::kStatusLine;
    LineKind previous_line_ = LineKind::kOther;
    int status_ = 0;
    std::optional<std::uint64_t> content_length_;
    bool chunked_ = false;
    std::optional<std::string> location_;
    std::optional<std::string> retry_after_;
    std::string content_type_;
    std::string last_modified_;
    std::vector<std::string> set_cookies_;
    std::size_t bytes_ = 0;
    std::string refusal_;
};

// Reads a whole head from the start of `bytes`; a head that does not end in them is refused.
// Bytes after the head (the body) are not looked at.
[[nodiscard]] AnswerHead ReadAnswerHead(std::string_view bytes);

}  // namespace kestrova
