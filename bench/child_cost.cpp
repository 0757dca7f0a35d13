// What a check's processes cost, in turns so that the machine's drift
// touches every figure alike:
//   one-process   a fork whose child exits at once, waited for
//   two-processes the same child forking one of its own first: the
//                 process a check's keeper adds
//   pool-check    a check whose work returns at once, started and collected
//                 in an open child pool as check_valkoris runs its files:
//                 the runner's processes, pipes and watching (the ended
//                 check's processes are reaped at the next start)
//   single-check  the same through RunChild, as valkoris-diagnose runs its
//                 connection: a pool of its own, closed after the check,
//                 which reaps its processes
// Usage: child_cost ROUNDS. One line per figure:
//   NAME median_us=M min_us=M
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/child_runner.h"
#include "common/monotonic_clock.h"

namespace {

using valkoris::MonotonicNow;

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0) {
  }
}

void OneProcess() {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(0);
  }
  Reap(pid);
}

void TwoProcesses() {
  const pid_t pid = fork();
  if (pid == 0) {
    const pid_t inner = fork();
    if (inner == 0) {
      _exit(0);
    }
    Reap(inner);
    _exit(0);
  }
  Reap(pid);
}

int ReturnsAtOnce(int, void*) { return 0; }

valkoris::ChildPool pool;

void PoolCheck() {
  const valkoris::ChildJob job = {ReturnsAtOnce, nullptr, 0,
                                  valkoris::SecondsAfter(MonotonicNow(), 10), 0};
  int error = 0;
  valkoris::ChildOutcome outcome;
  if (valkoris::StartChild(pool, job, &error) != valkoris::ChildStart::kStarted ||
      !valkoris::CollectChild(pool, outcome)) {
    std::fprintf(stderr, "child_cost: a check did not run\n");
    std::exit(1);
  }
}

void SingleCheck() {
  unsigned char result[16];
  valkoris::RunChild(ReturnsAtOnce, nullptr, 0, valkoris::SecondsAfter(MonotonicNow(), 10), result,
                     sizeof result);
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (rounds < 1 || rounds > 100000) {
    std::fprintf(stderr, "usage: child_cost ROUNDS (1 to 100000)\n");
    return 2;
  }
  if (!valkoris::OpenChildPool(pool, 1, 16)) {
    return 1;
  }
  struct Figure {
    const char* name;
    void (*run)();
    std::vector<double> us;
  } figures[] = {{"one-process", OneProcess, {}},
                 {"two-processes", TwoProcesses, {}},
                 {"pool-check", PoolCheck, {}},
                 {"single-check", SingleCheck, {}}};
  constexpr std::size_t kFigures = sizeof figures / sizeof figures[0];
  for (long round = -3; round < rounds; ++round) {  // three rounds of warm-up
    for (std::size_t n = 0; n < kFigures; ++n) {
      Figure& figure = figures[(static_cast<std::size_t>(round + 3) + n) % kFigures];
      const auto start = MonotonicNow();
      figure.run();
      const double us = static_cast<double>(MonotonicNow().nanoseconds - start.nanoseconds) / 1e3;
      if (round >= 0) {
        figure.us.push_back(us);
      }
    }
  }
  valkoris::CloseChildPool(pool);
  for (Figure& figure : figures) {
    std::sort(figure.us.begin(), figure.us.end());
    std::printf("%s median_us=%.1f min_us=%.1f\n", figure.name, figure.us[figure.us.size() / 2],
                figure.us.front());
  }
  return 0;
}
