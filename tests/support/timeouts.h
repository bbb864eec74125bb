#pragma once

#include <chrono>

#include "job/http_client.h"

namespace kestrova::testing {

// The limits of clients and jobs that talk to the loopback servers. Each differs from kQuick in
// one limit, for the tests it names.

// Connecting takes 5 s at most, a server silent for 2 s has stalled (room enough for a loaded
// machine under a sanitizer), and a "second" of the waits between attempts lasts 10 ms.
inline constexpr HttpTimeouts kQuick{std::chrono::seconds(5), std::chrono::seconds(2),
                                     std::chrono::milliseconds(10)};

// For servers that stall on purpose: every stalled attempt costs the idle limit, so it is 1 s,
// and an answer that trickles for longer than that shows that it is not cut off.
inline constexpr HttpTimeouts kForStallingServers{kQuick.connect, std::chrono::seconds(1),
                                                  kQuick.retry_second};

// For runs that write to a slow disk (a FUSE file system, a full one, a sanitizer on a loaded
// machine): a write held up there must not pass for a silent server.
inline constexpr HttpTimeouts kForSlowDisks{kQuick.connect, std::chrono::seconds(30),
                                            kQuick.retry_second};

}  // namespace kestrova::testing
