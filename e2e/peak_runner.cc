// Starts a program for the tests and notes its peak resident size. Started
// from this small process rather than forked from the test itself, the
// program's peak counts its own memory alone: the peak of a forked child
// counts all that it shared with its parent when it was forked, which for a
// test that holds megabytes of images is more than the program ever uses.
//
// Usage: peak_runner FILE PROGRAM [ARGUMENT]...
// Writes the peak in kilobytes to FILE, then ends as the program ended: with
// its status, or by the signal that ended it.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int raw = 0;
  rusage usage = {};
  while (wait4(pid, &raw, 0, &usage) < 0)
    if (errno != EINTR) return 126;
  std::FILE* const file = std::fopen(argv[1], "w");
  if (file == nullptr || std::fprintf(file, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(file) != 0)
    return 126;
  if (WIFSIGNALED(raw)) {
    // The same end, without a core file of this process.
    const rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    signal(WTERMSIG(raw), SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigaddset(&all, WTERMSIG(raw));
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    raise(WTERMSIG(raw));
  }
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 126;
}
