#pragma once

#include <cstdint>

#include "text/byte_text.h"

namespace kestrova {

// Where a job stands, for front ends that show a live status besides the log lines.
struct JobProgress {
    int forms_done = 0;            // forms downloaded, skipped or failed so far
    std::uint64_t form_bytes = 0;  // bytes of the form now arriving, 0 between forms
    int attempt = 1;               // the attempt at the form now made, or waited for
    // Forms being fetched or waiting for their next attempt; with more than one, form_bytes
    // is their sum and attempt the highest.
    int in_flight = 0;
    std::uint64_t run_bytes = 0;  // bytes of every form received so far in this run
};

// Where a job reports its progress, one GBK line at a time.
//
// Called on the job's worker thread. Deliver returns only once the line has been delivered
// (appended to the log, printed, ...), so one job's lines arrive in the order it sends them.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void Deliver(ByteView line) = 0;

    // Called on the worker thread as each piece of a form arrives, so often that it must be
    // cheap, and before a wait for another attempt; the window ignores it.
    virtual void Progress(const JobProgress& /*progress*/) {}
};

}  // namespace kestrova
