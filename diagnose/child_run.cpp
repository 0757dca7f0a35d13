/*
 * Forks a child to run one piece of work and collects what it writes to a pipe, up to a deadline.
 * The child's side is RunChild, which leaves through _exit; the parent's side is the loop in
 * RunInChild, which waits a slice, drains the pipe, asks waitpid and then looks at the clock. Both
 * ways out of that loop reap the child and close the read end.
 */
#include "diagnose/child_run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace valkoris::diagnose {

namespace {

// How often the parent looks whether the child has ended while it waits
// for its output: a child's own children may keep the pipe open.
constexpr int kPollSliceMs = 50;

// The added millisecond keeps a short rest from becoming a zero timeout: 0.0004 s gives 1.4, so 1
// ms; 3 s gives 3001, cut to the slice of 50.
int MillisecondsUntil(MonotonicTime deadline) {
  const double left = SecondsBetween(MonotonicNow(), deadline);
  if (left <= 0) {
    return 0;
  }
  const double ms = left * 1000.0 + 1.0;
  return ms > kPollSliceMs ? kPollSliceMs : static_cast<int>(ms);
}

// Reads what is there without blocking. Returns false at end of file.
bool Drain(int fd, unsigned char* buffer, std::size_t size, std::size_t& received) {
  unsigned char scratch[4096];
  for (;;) {
    // With buffer full, reading goes on into scratch, so that the child does not block on a full
    // pipe; received then stays at size.
    unsigned char* into = received < size ? buffer + received : scratch;
    const std::size_t room = received < size ? size - received : sizeof scratch;
    const ssize_t got = read(fd, into, room);
    if (got > 0) {
      if (into != scratch) {
        received += static_cast<std::size_t>(got);
      }
      continue;
    }
    if (got == 0) {
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

ChildResult Ended(int status, std::size_t received) {
  if (WIFSIGNALED(status)) {
    return {ChildEnd::kSignaled, WTERMSIG(status), received};
  }
  return {ChildEnd::kExited, WIFEXITED(status) ? WEXITSTATUS(status) : -1, received};
}

[[noreturn]] void RunChild(void (*work)(int, void*), void* context, int fd, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Must follow prctl: a parent that died before it sends no signal, and shows only as a changed
  // parent id.
  if (getppid() != parent) {
    _exit(1);
  }
  const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
  }
  work(fd, context);
  close(fd);
  // No exit handlers, no stdio flush: the parent's buffers are its own.
  _exit(0);
}

}  // namespace

ChildResult RunInChild(void (*work)(int fd, void* context), void* context, MonotonicTime deadline,
                       unsigned char* buffer, std::size_t size) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return {ChildEnd::kNotStarted, errno, 0};
  }
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return {ChildEnd::kNotStarted, error, 0};
  }
  if (child == 0) {
    close(fds[0]);
    RunChild(work, context, fds[1], parent);
  }
  close(fds[1]);
  // Drain reads until EAGAIN; on a blocking descriptor it would hang there, past the deadline.
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);

  std::size_t received = 0;
  bool open = true;
  int status = 0;
  for (;;) {
    // At end of file poll would return at once and the loop would spin, so the other branch sleeps
    // a slice instead.
    if (open) {
      pollfd wanted = {fds[0], POLLIN, 0};
      if (poll(&wanted, 1, MillisecondsUntil(deadline)) > 0) {
        open = Drain(fds[0], buffer, size, received);
      }
    } else if (SecondsBetween(MonotonicNow(), deadline) > 0) {
      // The output has ended; the child is on its way out.
      const timespec slice = {0, kPollSliceMs * 1000000L};
      nanosleep(&slice, nullptr);
    }
    // Asked before the clock, so a child found ended here keeps its own status even if the
    // deadline has just passed. The last Drain fetches what it wrote since the previous one.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      if (open) {
        Drain(fds[0], buffer, size, received);
      }
      close(fds[0]);
      return Ended(status, received);
    }
    if (SecondsBetween(MonotonicNow(), deadline) <= 0) {
      kill(child, SIGKILL);
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (open) {
        Drain(fds[0], buffer, size, received);
      }
      close(fds[0]);
      return {ChildEnd::kTimedOut, 0, received};
    }
  }
}

}  // namespace valkoris::diagnose
