#ifndef VALKORIS_COMMON_CHILD_POOL_H
#define VALKORIS_COMMON_CHILD_POOL_H

// The inside of the child runner, for its own files only: the pool's places
// and their results, kept by child_runner.cpp for every platform, and the
// few steps that start, watch and end a child, which each platform's file
// (child_runner_posix.cpp, child_runner_windows.cpp) gives.

#include <cstddef>

#include "common/child_runner.h"
#include "common/monotonic_clock.h"

namespace valkoris {

namespace child_pool {

// The platform's part of the pool and of each place.
struct SystemPool;

struct Place {
  bool running;
  std::size_t tag;
  MonotonicTime deadline;
  std::size_t received;  // kept in the result, at most the pool's result size
};

}  // namespace child_pool

struct ChildPoolState {
  std::size_t places;
  std::size_t resultBytes;
  child_pool::Place* slots;
  unsigned char* results;  // places * resultBytes
  std::size_t running;
  std::size_t nextService;  // where the next look at the places begins
  child_pool::SystemPool* system;
};

namespace child_pool {

// --- Kept by child_runner.cpp -----------------------------------------------

unsigned char* ResultOf(ChildPoolState& pool, std::size_t place);

// Where the next bytes read from a place's pipe go: the rest of its result,
// or scratch once the result is full (what does not fit is read and
// dropped). size: how many bytes fit there.
unsigned char* ReadInto(ChildPoolState& pool, std::size_t place, unsigned char* scratch,
                        std::size_t scratchBytes, std::size_t* size);
// got bytes were read where ReadInto said.
void CountRead(ChildPoolState& pool, std::size_t place, std::size_t got);

// Gives the place's outcome, with received bytes of its result, and frees
// the place; the platform has ended the child and closed what it held.
void FreePlace(ChildPoolState& pool, std::size_t place, ChildEnd end, int code,
               std::size_t received, MonotonicTime now, ChildOutcome& outcome);

// --- Given by each platform -------------------------------------------------

// Allocates pool.system for pool.places places (false: no memory); frees it
// again, also when it is null or half allocated.
bool OpenSystemPool(ChildPoolState& pool);
void CloseSystemPool(ChildPoolState& pool);

// Refuses a job this platform cannot hand to a child: the error number, or 0.
int RefusedJob(const ChildJob& job);

// Starts job in the free place (its result has been wiped): kStarted, or how
// the start failed with the error.
ChildStart StartInPlace(ChildPoolState& pool, std::size_t place, const ChildJob& job, int* error);

// Begins a look at the running places: the time it counts with.
MonotonicTime BeginLook(ChildPoolState& pool);

// True when the place's child has ended; then its outcome is given and the
// place freed.
bool LookAtPlace(ChildPoolState& pool, std::size_t place, MonotonicTime now, ChildOutcome& outcome);

// Kills the place's child and what it started, and gives it as killed at
// the deadline (code 0).
void KillInPlace(ChildPoolState& pool, std::size_t place, MonotonicTime now, ChildOutcome& outcome);

// Waits for the next event of any running child.
void WaitForEvents(ChildPoolState& pool);

// Children ended or killed but not gone yet hold processes and descriptors
// for a moment: waits for one of them to go. False when there is none or it
// has not gone within a moment.
bool WaitForOneOnItsWayOut(ChildPoolState& pool);

}  // namespace child_pool

}  // namespace valkoris

#endif
