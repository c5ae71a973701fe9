#include "platform/line_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace loxa {

namespace {

constexpr char kErase[] = "\r\x1b[K";  // to the line's start, then erase to its end
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Lock-free, so that the handler may read them.
std::atomic<int> lineFd{-1};
std::atomic<bool> lineShown{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Async-signal-safe: write, sigaction, raise.
void OnEndingSignal(int sig) {
  const int fd = lineFd.load();
  if (fd >= 0 && lineShown.load()) {
    const char* bytes = kErase;
    std::size_t count = sizeof kErase - 1;
    while (count > 0) {
      const ssize_t n = ::write(fd, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // nothing more can be done for the line
      bytes += n;
      count -= static_cast<std::size_t>(n);
    }
  }
  // The handler was reset to the default on entry (SA_RESETHAND); the
  // signal, raised again, ends the run once the handler returns.
  ::raise(sig);
}

}  // namespace

void EraseLineOnSignals(int fd) {
  lineFd.store(fd);
  for (const int sig : kEndingSignals) {
    struct sigaction before = {};
    if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = OnEndingSignal;
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    sigemptyset(&action.sa_mask);
    // A failure leaves the signal as it was: it still ends the run.
    if (::sigaction(sig, &action, nullptr) != 0) continue;
  }
}

void MarkLineShown(bool shown) { lineShown.store(shown); }

}  // namespace loxa
