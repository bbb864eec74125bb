/*
 * Decides whether and when a failed request is made again, and when failures in a row mean the
 * site is down. For one failed attempt, NextWait asks AttemptsFor whether another is allowed, then
 * passes what ParseRetryAfter reads to WaitBefore for the length of the wait. The functions keep
 * no state and take the current time as an argument; SiteWatch alone remembers, so its result
 * depends on the order of the outcomes noted.
 */
#include "job/retry.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "job/http_date.h"
#include "text/ascii.h"

namespace kestrova::retry {

int AttemptsFor(Failure::Kind kind, long status) {
    switch (kind) {
        case Failure::Kind::kConnection:
            return kMostAttempts;
        case Failure::Kind::kTimedOut:
            return kMostTimedOutAttempts;
        case Failure::Kind::kHttpStatus:
            // Too many requests, a proxy that could not reach the server, a server in
            // maintenance: each says to come back later.
            return status == 429 || status == 502 || status == 503 || status == 504 ? kMostAttempts
                                                                                    : 1;
        default:
            return 1;
    }
}

void SiteWatch::Note(const Status& outcome, long status) {
    // A failure that allows one attempt only, such as a 404, resets the count just as a success
    // does.
    const bool passing = !outcome.ok() && AttemptsFor(outcome.failure().kind, status) > 1;
    in_a_row_ = passing ? in_a_row_ + 1 : 0;
    // Reaching the limit implies that this outcome failed, so failure() may be read. Once set,
    // down_ stays as it is, even if a later form succeeds.
    if (in_a_row_ >= kPassingFailuresToStop && !down_) {
        const Failure& last = outcome.failure();
        down_ = Failure{last.kind,
                        "the site is down: " + std::to_string(in_a_row_) +
                            " forms in a row failed, the last with " + last.detail,
                        last.error_number};
    }
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value, std::time_t now) {
    value = ascii::TrimBlanks(value);
    if (value.empty()) return std::nullopt;
    // Anything over a day is simply "too long"; the digits need not fit a number.
    constexpr std::uint64_t kDay = std::uint64_t{24} * 60 * 60;
    if (const auto seconds = ascii::ParseDecimal(value, kDay)) {
        return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
    }
    // Every HTTP date form starts with the day's name; the reader would take more.
    if (!ascii::IsAlpha(value.front())) return std::nullopt;
    const auto when = ReadHttpDate(value);
    if (!when) return std::nullopt;
    return std::chrono::seconds(std::max<std::time_t>(*when - now, 0));
}

std::optional<std::chrono::seconds> WaitBefore(int next,
                                               std::optional<std::chrono::seconds> retry_after) {
    // Exactly 60 s is still waited for; 61 s is not.
    if (retry_after && *retry_after > kLongestWait) return std::nullopt;
    const std::chrono::seconds base{next <= 2 ? 1 : 4};
    // A Retry-After of 3 s gives 3 s before attempt 2, but 4 s before attempt 3.
    return retry_after ? std::max(base, *retry_after) : base;
}

std::optional<std::chrono::seconds> NextWait(int attempt, Failure& failure, long status,
                                             std::string_view retry_after, std::time_t now) {
    if (attempt >= AttemptsFor(failure.kind, status)) return std::nullopt;
    const auto wait = WaitBefore(attempt + 1, ParseRetryAfter(retry_after, now));
    // WaitBefore returns nullopt for this reason alone, so the text fits every case.
    if (!wait) failure.detail += ", Retry-After over 60 s";
    return wait;
}

std::optional<std::chrono::seconds> HoldBackFor(long status, std::string_view retry_after,
                                                std::time_t now) {
    // A 502 or 504 is tried again too, but holds back no other request.
    if (status != 429 && status != 503) return std::nullopt;
    const auto asked = ParseRetryAfter(retry_after, now);
    if (!asked || *asked > kLongestWait) return std::nullopt;
    return asked;
}

}  // namespace kestrova::retry
