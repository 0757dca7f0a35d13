/*
 * Runs several commands in turns and reports, for each, the median wall
 * time of a whole process (spawn to exit) and its peak resident memory.
 *
 *   alternate_runs RUNS WARMUP :: NAME STATUS STDIN COMMAND [ARG...] [:: ...]
 *
 * Every round runs each command once, the first command of the round moving
 * on by one each time, so that no command always runs right after the same
 * other one. WARMUP rounds come first and are not counted. STATUS is the
 * exit status the command must end with (a run that ends otherwise stops
 * the measurement: a failing command would look fast); STDIN is the file
 * read as its standard input, "-" for /dev/null. Standard output and
 * standard error go to /dev/null.
 *
 * One line per command:
 *   NAME median_ms=M min_ms=M cpu_median_ms=M maxrss_median_kb=K maxrss_max_kb=K
 *
 * Peak memory is ru_maxrss of the child as wait4 reports it, the figure
 * /usr/bin/time prints as %M: the largest single process among the child
 * and the descendants it reaped (not their sum; one it did not reap is not
 * counted). This program is written small so that its own
 * memory, which the kernel counts into a spawned child's peak, stays far
 * below that of the commands measured.
 */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

#define MAX_COMMANDS 8
#define MAX_RUNS 2000

struct Command {
  const char* name;
  int status;
  const char* input;
  char** argv;
  double wall[MAX_RUNS];
  double cpu[MAX_RUNS];
  double rss[MAX_RUNS];
};

static struct Command Commands[MAX_COMMANDS];
static int CommandCount;

static double Seconds(const struct timespec* t) {
  return (double)t->tv_sec + (double)t->tv_nsec / 1e9;
}

static double TimevalSeconds(const struct timeval* t) {
  return (double)t->tv_sec + (double)t->tv_usec / 1e6;
}

static int Ascending(const void* a, const void* b) {
  const double x = *(const double*)a;
  const double y = *(const double*)b;
  return (x > y) - (x < y);
}

/* Sorts values in place. */
static double Median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, Ascending);
  if (count % 2 == 1) {
    return values[count / 2];
  }
  return (values[count / 2 - 1] + values[count / 2]) / 2;
}

/* Runs the command once; stores its figures at slot unless slot < 0.
 * Returns 0, or -1 when it could not run or ended with another status. */
static int RunOnce(struct Command* command, int slot) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command->input, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  struct timespec start, end;
  pid_t pid;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int spawned = posix_spawnp(&pid, command->argv[0], &actions, NULL, command->argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    fprintf(stderr, "%s: cannot start %s: %s\n", command->name, command->argv[0],
            strerror(spawned));
    return -1;
  }
  int status = 0;
  struct rusage usage;
  pid_t waited;
  do {
    waited = wait4(pid, &status, 0, &usage);
  } while (waited < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &end);
  if (waited != pid) {
    fprintf(stderr, "%s: wait4: %s\n", command->name, strerror(errno));
    return -1;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != command->status) {
    if (WIFEXITED(status)) {
      fprintf(stderr, "%s: exit status %d, expected %d\n", command->name, WEXITSTATUS(status),
              command->status);
    } else {
      fprintf(stderr, "%s: ended by signal %d\n", command->name, WTERMSIG(status));
    }
    return -1;
  }
  if (slot >= 0) {
    command->wall[slot] = Seconds(&end) - Seconds(&start);
    command->cpu[slot] = TimevalSeconds(&usage.ru_utime) + TimevalSeconds(&usage.ru_stime);
    command->rss[slot] = (double)usage.ru_maxrss;
  }
  return 0;
}

static int Usage(void) {
  fputs("usage: alternate_runs RUNS WARMUP :: NAME STATUS STDIN COMMAND [ARG...] [:: ...]\n",
        stderr);
  return 2;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    return Usage();
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  if (runs < 1 || runs > MAX_RUNS || warmup < 0 || warmup > MAX_RUNS) {
    fprintf(stderr, "RUNS must be 1 to %d, WARMUP 0 to %d\n", MAX_RUNS, MAX_RUNS);
    return 2;
  }
  /* Each "::" starts a command; the next "::" ends the one before. */
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "::") != 0) {
      continue;
    }
    argv[i] = NULL;
    if (CommandCount == MAX_COMMANDS || i + 4 >= argc) {
      return Usage();
    }
    struct Command* command = &Commands[CommandCount++];
    command->name = argv[i + 1];
    command->status = atoi(argv[i + 2]);
    command->input = strcmp(argv[i + 3], "-") == 0 ? "/dev/null" : argv[i + 3];
    command->argv = &argv[i + 4];
    if (strcmp(argv[i + 4], "::") == 0) {
      return Usage();
    }
    i += 3;
  }
  if (CommandCount == 0) {
    return Usage();
  }

  for (int round = 0; round < warmup + runs; ++round) {
    const int slot = round - warmup;
    for (int j = 0; j < CommandCount; ++j) {
      if (RunOnce(&Commands[(round + j) % CommandCount], slot) != 0) {
        return 1;
      }
    }
  }

  for (int c = 0; c < CommandCount; ++c) {
    struct Command* command = &Commands[c];
    const double wall = Median(command->wall, runs);
    const double cpu = Median(command->cpu, runs);
    const double rss = Median(command->rss, runs);
    printf(
        "%s median_ms=%.3f min_ms=%.3f cpu_median_ms=%.3f maxrss_median_kb=%.0f "
        "maxrss_max_kb=%.0f\n",
        command->name, wall * 1e3, command->wall[0] * 1e3, cpu * 1e3, rss, command->rss[runs - 1]);
  }
  return 0;
}
