#include "platform/mapped_window.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

namespace loxa {

namespace {

std::uint64_t PageBytes() {
  static const auto bytes = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  return bytes;
}

// The windows mapped now, for the handler of SIGBUS, which a read of a
// page past the end of a file that shrank raises: it maps a page of zeros
// there, marks the window short and lets the read go on. Each slot is a
// window's first and last address plus one (0 when free); set and cleared
// by its owner, read by the handler, so atomics without locks.
constexpr int kSlots = 16;
std::atomic<std::uintptr_t> windowStarts[kSlots];
std::atomic<std::uintptr_t> windowEnds[kSlots];
std::atomic<bool> windowShort[kSlots];
std::atomic<bool> handlerInstalled{false};

void OnBusError(int signal, siginfo_t* info, void*) {
  if (info->si_code <= 0) {
    // Sent, not a fault: it ends the run as it would have.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (int slot = 0; slot < kSlots; ++slot) {
    const std::uintptr_t start = windowStarts[slot].load(std::memory_order_acquire);
    if (start == 0 || address < start || address >= windowEnds[slot].load()) continue;
    // mmap is a plain system call here, safe in a handler.
    const std::uintptr_t page = address & ~static_cast<std::uintptr_t>(PageBytes() - 1);
    if (::mmap(reinterpret_cast<void*>(page), static_cast<std::size_t>(PageBytes()), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED)
      break;
    windowShort[slot].store(true);
    return;
  }
  // Not a window's: the fault it is, ended as it would have been.
  ::signal(signal, SIG_DFL);
}

// Takes a slot for the window [start, start + length), or returns -1 when
// all are taken (the window is then read unguarded).
int Guard(const std::uint8_t* start, std::size_t length) {
  if (!handlerInstalled.exchange(true)) {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  }
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  for (int slot = 0; slot < kSlots; ++slot) {
    std::uintptr_t free = 0;
    if (!windowStarts[slot].compare_exchange_strong(free, ~std::uintptr_t{0})) continue;
    windowShort[slot].store(false);
    windowEnds[slot].store(first + length);
    windowStarts[slot].store(first, std::memory_order_release);
    return slot;
  }
  return -1;
}

// Gives the slot back; returns whether its window went short.
bool Unguard(int slot) {
  if (slot < 0) return false;
  windowStarts[slot].store(0, std::memory_order_release);
  return windowShort[slot].load();
}

bool WentShort(int slot) { return slot >= 0 && windowShort[slot].load(); }

}  // namespace

bool MappedWindow::Map(int fd, std::uint64_t position, std::size_t count, int& error) {
  if (!Release(error)) return false;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    error = errno;
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t start = position & ~(PageBytes() - 1);
  const std::uint64_t end =
      std::min(size, start + std::max<std::uint64_t>(windowBytes_, position + count - start));
  start_ = start;
  atEnd_ = true;
  if (end <= start) return true;  // nothing left: an empty window at the end
  void* const base = ::mmap(nullptr, static_cast<std::size_t>(end - start), PROT_READ, MAP_PRIVATE,
                            fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) {
    error = errno;
    return false;
  }
  base_ = static_cast<std::uint8_t*>(base);
  length_ = static_cast<std::size_t>(end - start);
  atEnd_ = end == size;
  slot_ = Guard(base_, length_);
  return true;
}

bool MappedWindow::View(int fd, std::uint64_t position, std::size_t count,
                        const std::uint8_t*& view, std::size_t& got, int& error) {
  if (WentShort(slot_)) {
    error = kShrank;
    return false;
  }
  const bool inside = base_ != nullptr && position >= start_ && position <= start_ + length_ &&
                      (position + count <= start_ + length_ || atEnd_);
  if (!inside && !Map(fd, position, count, error)) return false;
  if (base_ == nullptr) {
    // The file ends before position.
    static constexpr std::uint8_t kNothing = 0;
    view = &kNothing;
    got = 0;
    return true;
  }
  view = base_ + (position - start_);
  got = static_cast<std::size_t>(std::min<std::uint64_t>(count, start_ + length_ - position));
  return true;
}

bool MappedWindow::Release(int& error) {
  if (base_ == nullptr) return true;
  const bool wentShort = Unguard(slot_);
  slot_ = -1;
  const int unmapped = ::munmap(base_, length_);
  base_ = nullptr;
  length_ = 0;
  if (unmapped != 0) {
    error = errno;
    return false;
  }
  if (wentShort) {
    error = kShrank;
    return false;
  }
  return true;
}

}  // namespace loxa
