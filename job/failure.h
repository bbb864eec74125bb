#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace kestrova {

// Why something the engine tried did not happen: a kind that callers and tests decide on, and
// a detail text for people (the `failed:` lines, the report). The detail never holds a
// credential.
struct Failure {
    enum class Kind {
        kConnection,     // the connection was refused, reset or closed before the answer ended
        kNetwork,        // no answer otherwise: name lookup, an unusable proxy, TLS
        kTimedOut,       // connecting or waiting for data took too long
        kHttpStatus,     // an answer whose status is not a success
        kRedirect,       // a redirect that is not followed
        kRefusedAnswer,  // an answer whose head or framing can be read two ways
        kTooLarge,       // more bytes than the caller takes
        kNotADocument,   // a form's link answered with a web page (an error or login page)
        kUnsupported,    // an address the client never asks for
        kBadName,        // the form's title or stamp cannot be a file name
        kDisk,           // the file system refused a create, write or sync; errno says why
        kInternal,       // the network library refused an option or had no memory
    };

    Kind kind = Kind::kInternal;
    std::string detail;    // a few words, e.g. "HTTP status 404"
    int error_number = 0;  // the errno behind a kDisk failure, 0 when none

    // A file-system failure, its detail `what` followed by the system's words for `error`.
    [[nodiscard]] static Failure Disk(std::string_view what, int error) {
        std::string detail(what);
        if (error != 0) detail.append(": ").append(std::generic_category().message(error));
        return {Kind::kDisk, std::move(detail), error};
    }

    friend bool operator==(const Failure&, const Failure&) = default;
};

// What an operation that yields nothing reports: nothing, or why it failed.
class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}  // implicit: a failure is a status

    [[nodiscard]] bool ok() const noexcept { return !failure_; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] const Failure& failure() const { return *failure_; }

  private:
    std::optional<Failure> failure_;
};

// A value, or why there is none.
template <typename T>
class [[nodiscard]] Result {
  public:
    // Implicit, as optional's are: `return value;` and `return failure;` both give a Result.
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    [[nodiscard]] bool ok() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    [[nodiscard]] T& operator*() { return std::get<0>(state_); }
    [[nodiscard]] const T& operator*() const { return std::get<0>(state_); }
    [[nodiscard]] T* operator->() { return &std::get<0>(state_); }
    [[nodiscard]] const T* operator->() const { return &std::get<0>(state_); }
    [[nodiscard]] const Failure& failure() const { return std::get<1>(state_); }

  private:
    std::variant<T, Failure> state_;
};

}  // namespace kestrova
