/* Times two commands in turn, A B A B ..., each run spawned and waited for,
 * in a session of its own with its standard streams on /dev/null, and
 * prints the median of each, the ratio of the medians and the median of the
 * pair-by-pair ratios.
 *
 * Usage: alternate ROUNDS A-ARGS... -- B-ARGS...
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

/* One run: its wall time in seconds. */
static double run(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  /* A session of its own: no controlling terminal, as under cron. */
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const double start = now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, &attributes, argv, environ) != 0) {
    perror(argv[0]);
    exit(1);
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    fprintf(stderr, "%s did not end normally\n", argv[0]);
    exit(1);
  }
  const double elapsed = now() - start;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return elapsed;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int n) {
  qsort(values, (size_t)n, sizeof *values, compare);
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: alternate ROUNDS A-ARGS... -- B-ARGS...\n");
    return 2;
  }
  const int rounds = atoi(argv[1]);
  char** a = argv + 2;
  int split = 2;
  while (split < argc && strcmp(argv[split], "--") != 0) ++split;
  if (split >= argc - 1 || rounds < 1) return 2;
  argv[split] = NULL;
  char** b = argv + split + 1;

  double* ta = calloc((size_t)rounds, sizeof(double));
  double* tb = calloc((size_t)rounds, sizeof(double));
  double* ratio = calloc((size_t)rounds, sizeof(double));
  for (int i = 0; i < 10; ++i) run(a), run(b); /* warm-up */
  for (int i = 0; i < rounds; ++i) {
    ta[i] = run(a);
    tb[i] = run(b);
    ratio[i] = ta[i] / tb[i];
  }
  /* The pair ratios first: median() sorts in place. */
  const double pairs = median(ratio, rounds);
  const double ma = median(ta, rounds), mb = median(tb, rounds);
  printf("A %8.1f us\n", ma * 1e6);
  printf("B %8.1f us\n", mb * 1e6);
  printf("ratio of the medians A/B: %.3f; median of the pair ratios: %.3f\n", ma / mb, pairs);
  return 0;
}
