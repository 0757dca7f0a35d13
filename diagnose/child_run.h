#ifndef VALKORIS_DIAGNOSE_CHILD_RUN_H
#define VALKORIS_DIAGNOSE_CHILD_RUN_H

#include <cstddef>

#include "common/descriptor_io.h"
#include "common/monotonic_clock.h"

namespace valkoris::diagnose {

// Steps that may hang or crash (loading a driver library, connecting,
// counting) run in a child process, so that the report is written whatever
// they do and within a bound that holds for certain: at the deadline the
// child is killed. The child reports through a pipe; the parent keeps what
// arrived, also from a child that was killed or died.

enum class ChildEnd {
  kExited,     // code: its exit status
  kSignaled,   // code: the signal that ended it
  kTimedOut,   // killed at the deadline
  kNotStarted  // no pipe or no process
};

struct ChildResult {
  ChildEnd end;
  int code;
  std::size_t received;  // bytes of buffer filled
};

// Runs work(fd, context) in a child process; what it writes to fd is
// collected into buffer (size bytes; more is read and dropped). The child's
// standard output goes to /dev/null, so that a driver cannot write into the
// report, and it dies with the parent. The child writes with WriteAll.
ChildResult RunInChild(void (*work)(int fd, void* context), void* context, MonotonicTime deadline,
                       unsigned char* buffer, std::size_t size);

}  // namespace valkoris::diagnose

#endif
