// The child pool's places and their results, the same on every platform;
// how a child is started, watched and killed is the platform's file's
// (common/child_pool.h).

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/child_pool.h"
#include "common/child_runner.h"
#include "common/secure_wipe.h"

namespace valkoris {

namespace child_pool {

unsigned char* ResultOf(ChildPoolState& pool, std::size_t place) {
  return pool.results + place * pool.resultBytes;
}

unsigned char* ReadInto(ChildPoolState& pool, std::size_t place, unsigned char* scratch,
                        std::size_t scratchBytes, std::size_t* size) {
  const std::size_t received = pool.slots[place].received;
  if (received < pool.resultBytes) {
    *size = pool.resultBytes - received;
    return ResultOf(pool, place) + received;
  }
  *size = scratchBytes;
  return scratch;
}

void CountRead(ChildPoolState& pool, std::size_t place, std::size_t got) {
  Place& slot = pool.slots[place];
  if (slot.received < pool.resultBytes) {
    slot.received += got;
  }
}

void FreePlace(ChildPoolState& pool, std::size_t place, ChildEnd end, int code,
               std::size_t received, MonotonicTime now, ChildOutcome& outcome) {
  Place& slot = pool.slots[place];
  outcome.end = end;
  outcome.code = code;
  outcome.tag = slot.tag;
  outcome.result = ResultOf(pool, place);
  outcome.received = received;
  outcome.endedAt = now;
  slot.running = false;
  --pool.running;
}

}  // namespace child_pool

namespace {

// The bytes each place's result block is made with: at least one, so that
// a pool whose children send nothing still has a block to make and free.
std::size_t ResultBlockBytes(std::size_t resultBytes) { return resultBytes > 0 ? resultBytes : 1; }

}  // namespace

bool OpenChildPool(ChildPool& pool, std::size_t places, std::size_t resultBytes) {
  pool.state = nullptr;
  if (places == 0) {
    places = 1;
  }
  ChildPoolState* state = static_cast<ChildPoolState*>(std::calloc(1, sizeof(ChildPoolState)));
  if (state == nullptr) {
    return false;
  }
  state->places = places;
  state->resultBytes = resultBytes;
  state->slots = static_cast<child_pool::Place*>(std::calloc(places, sizeof(child_pool::Place)));
  // The results are the caller's alone: a child writes its own to its pipe,
  // so a fork copies none of them, and the caller's writes into them as
  // results arrive copy nothing that a running child still shares.
  state->results =
      static_cast<unsigned char*>(AllocateUninherited(places, ResultBlockBytes(resultBytes)));
  pool.state = state;
  if (state->slots == nullptr || state->results == nullptr || !child_pool::OpenSystemPool(*state)) {
    CloseChildPool(pool);
    return false;
  }
  return true;
}

void CloseChildPool(ChildPool& pool) {
  ChildPoolState* state = pool.state;
  if (state == nullptr) {
    return;
  }
  if (state->slots != nullptr && state->system != nullptr) {
    for (std::size_t i = 0; i < state->places; ++i) {
      if (state->slots[i].running) {
        ChildOutcome ignored;
        child_pool::KillInPlace(*state, i, MonotonicNow(), ignored);
      }
    }
  }
  // What was killed and has gone by now is reaped; the rest, still on its
  // way out, is left to the system.
  child_pool::CloseSystemPool(*state);
  if (state->results != nullptr) {
    SecureWipe(state->results, state->places * state->resultBytes);
  }
  std::free(state->slots);
  FreeUninherited(state->results, state->places, ResultBlockBytes(state->resultBytes));
  std::free(state);
  pool.state = nullptr;
}

std::size_t RunningChildren(const ChildPool& pool) {
  return pool.state == nullptr ? 0 : pool.state->running;
}

namespace {

ChildStart StartChildOnce(ChildPool& pool, const ChildJob& job, int* error) {
  *error = 0;
  ChildPoolState* state = pool.state;
  if (state == nullptr) {
    *error = ENOMEM;
    return ChildStart::kFailed;
  }
  *error = child_pool::RefusedJob(job);
  if (*error != 0) {
    return ChildStart::kFailed;
  }
  std::size_t place = state->places;
  for (std::size_t i = 0; i < state->places && place == state->places; ++i) {
    place = state->slots[i].running ? place : i;
  }
  if (place == state->places) {
    return ChildStart::kWaitForOne;
  }
  child_pool::Place& slot = state->slots[place];
  // Nothing of the place's last result reaches the next child.
  SecureWipe(child_pool::ResultOf(*state, place), slot.received);
  const ChildStart started = child_pool::StartInPlace(*state, place, job, error);
  if (started == ChildStart::kStarted) {
    slot.running = true;
    slot.tag = job.tag;
    slot.deadline = job.deadline;
    slot.received = 0;
    ++state->running;
  }
  return started;
}

}  // namespace

// Children on their way out hold processes and descriptors until they are
// gone, which takes moments: with none running, a start that failed for
// want of either waits for one of them before it fails.
ChildStart StartChild(ChildPool& pool, const ChildJob& job, int* error) {
  ChildStart started = StartChildOnce(pool, job, error);
  while (started == ChildStart::kWaitForOne && *error != 0 && RunningChildren(pool) == 0 &&
         child_pool::WaitForOneOnItsWayOut(*pool.state)) {
    started = StartChildOnce(pool, job, error);
  }
  return started;
}

bool CollectChild(ChildPool& pool, ChildOutcome& outcome) {
  ChildPoolState* state = pool.state;
  if (state == nullptr || state->running == 0) {
    return false;
  }
  for (;;) {
    const MonotonicTime now = child_pool::BeginLook(*state);
    // From where the last look ended, so that no place is always last.
    for (std::size_t n = 0; n < state->places; ++n) {
      const std::size_t i = (state->nextService + n) % state->places;
      if (!state->slots[i].running) {
        continue;
      }
      if (child_pool::LookAtPlace(*state, i, now, outcome)) {
        state->nextService = i + 1;
        return true;
      }
      if (now.nanoseconds >= state->slots[i].deadline.nanoseconds) {
        child_pool::KillInPlace(*state, i, now, outcome);
        state->nextService = i + 1;
        return true;
      }
    }
    child_pool::WaitForEvents(*state);
  }
}

ChildOutcome RunChild(ChildWork work, void* context, std::size_t contextBytes,
                      MonotonicTime deadline, unsigned char* buffer, std::size_t size) {
  ChildOutcome outcome = {ChildEnd::kNotStarted, ENOMEM, 0, buffer, 0, MonotonicNow()};
  ChildPool pool;
  if (!OpenChildPool(pool, 1, size)) {
    return outcome;
  }
  const ChildJob job = {work, context, contextBytes, deadline, 0};
  int error = 0;
  if (StartChild(pool, job, &error) != ChildStart::kStarted) {
    outcome.code = error;
  } else if (CollectChild(pool, outcome)) {
    if (outcome.received > 0) {
      std::memcpy(buffer, outcome.result, outcome.received);
    }
    outcome.result = buffer;
  }
  // The child, which may be on its way out, is reaped by the close (waited
  // for a moment at most) rather than left.
  CloseChildPool(pool);
  return outcome;
}

}  // namespace valkoris
