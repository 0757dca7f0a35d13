#ifndef VALKORIS_COMMON_CHILD_RUNNER_H
#define VALKORIS_COMMON_CHILD_RUNNER_H

#include <cstddef>

#include "common/monotonic_clock.h"

namespace valkoris {

// Work that may hang or crash (a driver's load, connect or count) runs in a
// child process of its own, bounded by a deadline that holds for certain:
// at the deadline the child is killed. The child writes its result to a
// pipe with WriteAll; the caller gets what arrived, also from a child that
// was killed or died.
//
// Each child starts with nothing of the caller's input and output: its
// standard input, output and error are the null device, and every other
// descriptor the caller had open is closed (on POSIX systems), so that
// nothing a driver prints gets into the caller's output, and nothing it
// leaves running holds the caller's pipes. Whatever a child starts is
// killed when the child ends or its deadline passes, and when the caller
// ends in any way, even a process that left the child's group or session.
// The caller reaps every child before its pool is closed, waiting a second
// at most for those still on their way out.
//
// On POSIX systems a child is a fork of the caller. On Windows the program
// starts itself as its child and hands it the job through a pipe: the
// context's contextBytes bytes (which hold no pointer into the caller's
// memory) and which of the program's functions to run; the child's result
// comes back through another pipe.

// The function a child runs: writes its result to resultFd and returns the
// child's exit status (0 to 255).
using ChildWork = int (*)(int resultFd, void* context);

struct ChildJob {
  ChildWork work;
  void* context;             // the child works on its own copy of the caller's memory
  std::size_t contextBytes;  // the bytes at context that the child needs
  MonotonicTime deadline;    // the child is killed when it has not ended by then
  std::size_t tag;           // the caller's number for the job, given back at its end
};

enum class ChildEnd {
  kFinished,          // code: the exit status
  kKilledAtDeadline,  // the deadline passed first
  kSignaled,          // code: the signal the child died of (Windows: the exception code)
  kNotStarted,        // code: the system's error number
};

struct ChildOutcome {
  ChildEnd end;
  int code;
  std::size_t tag;
  // What the child wrote, up to the pool's result size (more is read and
  // dropped); valid until the next start or the pool's close.
  const unsigned char* result;
  std::size_t received;
  MonotonicTime endedAt;  // when the end was seen
};

// How a start went.
enum class ChildStart {
  kStarted,
  // The system is out of processes, descriptors or memory for now (error:
  // its number): a child that ends frees some. With none running the start
  // has failed.
  kWaitForOne,
  kFailed,  // error: the system's error number
};

// Up to `places` children at once, each with a result of up to resultBytes.
// The caller owns the pool; the platform's state behind it is allocated by
// OpenChildPool and freed by CloseChildPool.
struct ChildPoolState;
struct ChildPool {
  ChildPoolState* state;
};

// False when there is no memory for the pool.
bool OpenChildPool(ChildPool& pool, std::size_t places, std::size_t resultBytes);

// Kills what still runs and waits (a second at most) until every child
// ended or killed is reaped, so that none is left behind as a zombie; wipes
// the results.
void CloseChildPool(ChildPool& pool);

std::size_t RunningChildren(const ChildPool& pool);

// Starts job in a free place (kWaitForOne with error 0 when all places are
// taken).
ChildStart StartChild(ChildPool& pool, const ChildJob& job, int* error);

// Waits until one of the running children ends (finished, died, or killed at
// its deadline, whichever comes first among all of them) and gives its
// outcome; its place is free again. False when none is running.
bool CollectChild(ChildPool& pool, ChildOutcome& outcome);

// One child, waited for: its result is copied into buffer (size bytes; more
// is dropped) and outcome.result points there. A start that fails for want
// of resources is kNotStarted with the error.
ChildOutcome RunChild(ChildWork work, void* context, std::size_t contextBytes,
                      MonotonicTime deadline, unsigned char* buffer, std::size_t size);

// What a child died of, as words that follow "crashed (": "signal 11,
// Segmentation fault" (Windows: "exception 0xC0000005, access violation").
void DescribeChildCrash(int code, char* words, std::size_t size);

// Zeroed memory for count items of size bytes that children do not inherit:
// a program that keeps a record per child (thousands of them) pays for none
// of it at each start. A child must not touch it. Null when there is no
// memory (or count * size overflows). Freed with FreeUninherited and the
// same count and size.
void* AllocateUninherited(std::size_t count, std::size_t size);
void FreeUninherited(void* memory, std::size_t count, std::size_t size);

}  // namespace valkoris

#endif
