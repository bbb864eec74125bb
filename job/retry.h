#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "job/failure.h"

namespace kestrova::retry {

// A request that failed for a passing reason is made again, up to this many times in all.
inline constexpr int kMostAttempts = 3;
// A time-out is tried once more only, so that a stalled server costs a form two idle limits.
inline constexpr int kMostTimedOutAttempts = 2;
// The longest wait before an attempt; an answer asking for longer is taken at its word.
inline constexpr std::chrono::seconds kLongestWait{60};

// How many attempts in all a request that failed with `kind` (and `status`, for an answer)
// deserves: 1 for a failure that the next attempt would meet again.
[[nodiscard]] int AttemptsFor(Failure::Kind kind, long status);

// Forms in a row whose every attempt failed for a passing reason: this many say that the
// site is down, and the run ends rather than spend minutes on each form left.
inline constexpr int kPassingFailuresToStop = 3;

// Watches the forms of a run, in page order, for the site going down.
class SiteWatch {
  public:
    // Notes how a form's last attempt ended (a form not fetched is not noted).
    void Note(const Status& outcome, long status);
    // Why the run should end, once kPassingFailuresToStop forms in a row failed so.
    [[nodiscard]] const std::optional<Failure>& down() const { return down_; }

  private:
    int in_a_row_ = 0;
    std::optional<Failure> down_;
};

// A Retry-After value as seconds from `now`: a count of seconds or an HTTP date (a date
// already past is 0). Nullopt for anything else, which is then ignored.
[[nodiscard]] std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                                  std::time_t now);

// The wait before attempt `next` (2, 3, ...): 1 s before the second, 4 s before the third,
// or the server's Retry-After when longer. Nullopt when that is over kLongestWait: the
// request is then not made again.
[[nodiscard]] std::optional<std::chrono::seconds> WaitBefore(
    int next, std::optional<std::chrono::seconds> retry_after);

// The wait before the attempt after `attempt`, which failed with `failure` (and, for an
// answer, its `status` and `retry_after` as written); nullopt when no attempt is made any
// more: the failure allows no more, or the server asked for a wait over kLongestWait, which
// `failure` is then amended to say.
[[nodiscard]] std::optional<std::chrono::seconds> NextWait(int attempt, Failure& failure,
                                                           long status,
                                                           std::string_view retry_after,
                                                           std::time_t now);

// How long a server that answered `status` with `retry_after` asked every request to leave
// it alone: the Retry-After of a 429 or 503 that is waited for. Nullopt for anything else.
[[nodiscard]] std::optional<std::chrono::seconds> HoldBackFor(long status,
                                                              std::string_view retry_after,
                                                              std::time_t now);

}  // namespace kestrova::retry
