#pragma once

#include "job/byte_text.h"

namespace kestrova {

// Where a job reports its progress, one GBK line at a time.
//
// Called on the job's worker thread. Deliver returns only once the line has been delivered
// (appended to the log, printed, ...), so one job's lines arrive in the order it sends them.
class MessageSink {
  public:
    virtual ~MessageSink() = default;
    virtual void Deliver(ByteView line) = 0;
};

}  // namespace kestrova
