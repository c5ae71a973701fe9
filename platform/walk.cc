#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/reason.h"

namespace loxa {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;

// Closes a folder's descriptor. A folder opened for reading loses nothing at
// its close, so that a failure there has nothing to tell.
void CloseFolder(int fd) {
  if (::close(fd) != 0) return;
}

}  // namespace

OpenFolder::~OpenFolder() { CloseFolder(fd_); }

int FileWalk::ReadEntries(int fd, Folder& folder) {
  // A descriptor of its own, so that the folder's stays where it is.
  const int own = ::openat(fd, ".", kFolderFlags);
  if (own < 0) return errno;
  DIR* listing = ::fdopendir(own);
  if (listing == nullptr) {
    const int error = errno;
    CloseFolder(own);
    return error;
  }
  int error = 0;
  std::size_t used = kNameBlock;  // in the last block
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::size_t length = std::strlen(entry->d_name);  // at most NAME_MAX
    if (kNameBlock - used < length + 2) {
      if (folder.blocks.size() == std::numeric_limits<std::uint32_t>::max() / kNameBlock) {
        error = EOVERFLOW;
        break;
      }
      folder.blocks.push_back(std::make_unique_for_overwrite<char[]>(kNameBlock));
      used = 0;
    }
    char* const at = folder.blocks.back().get() + used;
    folder.order.push_back(
        static_cast<std::uint32_t>((folder.blocks.size() - 1) * kNameBlock + used));
    at[0] = static_cast<char>(entry->d_type);
    std::memcpy(at + 1, entry->d_name, length + 1);  // with its 0 byte
    used += length + 2;
  }
  if (::closedir(listing) != 0 && error == 0) error = errno;
  if (error != 0) return error;
  // strcmp compares unsigned bytes, as std::string does.
  std::sort(folder.order.begin(), folder.order.end(), [&folder](std::uint32_t a, std::uint32_t b) {
    return std::strcmp(folder.Entry(a) + 1, folder.Entry(b) + 1) < 0;
  });
  return 0;
}

FileWalk::FileWalk(std::vector<std::string> arguments, WalkOptions options)
    : arguments_(std::move(arguments)), options_(options) {}

bool FileWalk::Next(WalkItem& item) {
  for (;;) {
    if (!stack_.empty()) {
      Folder& folder = stack_.back();
      if (folder.next == folder.order.size()) {
        if (!Leave(item)) return true;
        continue;
      }
      const char* const entry = folder.Entry(folder.order[folder.next++]);
      std::string path = path_;
      if (path.back() != '/') path += '/';
      const std::size_t leaf = path.size();
      path += entry + 1;
      if (Visit(std::move(path), leaf, static_cast<unsigned char>(entry[0]), false, item))
        return true;
      continue;
    }
    if (nextArgument_ == arguments_.size()) return false;
    if (Visit(arguments_[nextArgument_++], 0, DT_UNKNOWN, true, item)) return true;
  }
}

bool FileWalk::Visit(std::string path, std::size_t leaf, unsigned char type, bool argument,
                     WalkItem& item) {
  item.reason.clear();
  item.inFolder = !argument;
  item.size = 0;
  item.folder.reset();
  item.leaf = 0;
  if (argument && path == "-") {
    item.type = WalkItem::Type::StandardInput;
    item.name = kStandardInputName;
    return true;
  }
  const int at = argument ? AT_FDCWD : stack_.back().open->Descriptor();
  struct stat status = {};
  bool known = false;  // status holds the file's (the link's target's) type
  if (argument || type == DT_UNKNOWN || (type == DT_LNK && options_.dereference) ||
      (type == DT_DIR && options_.dereference)) {
    // Arguments are followed; inside a folder a link only with -L.
    const int flags = argument || options_.dereference ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(at, path.c_str() + leaf, &status, flags) != 0) {
      item.type = WalkItem::Type::Error;
      item.name = std::move(path);
      item.reason = ErrorText(errno);
      return true;
    }
    known = true;
  }
  const bool folder = known ? S_ISDIR(status.st_mode) : type == DT_DIR;
  const bool regular = known ? S_ISREG(status.st_mode) : type == DT_REG;
  if (folder) {
    if (options_.recursive) return !Enter(std::move(path), leaf, argument, item);
    item.type = WalkItem::Type::Error;
    item.name = std::move(path);
    item.reason = ErrorText(EISDIR);
    return true;
  }
  // Inside a folder, only regular files; an argument of any other kind is
  // read as it is (a pipe, a device).
  if (!argument && !regular) return false;
  item.type = WalkItem::Type::File;
  item.name = std::move(path);
  item.size = known && regular ? static_cast<std::uint64_t>(status.st_size) : 0;
  if (!argument) {
    item.folder = stack_.back().open;
    item.leaf = leaf;
  }
  return true;
}

bool FileWalk::Enter(std::string path, std::size_t leaf, bool argument, WalkItem& item) {
  item.name = path;
  item.type = WalkItem::Type::Error;
  const int at = argument ? AT_FDCWD : stack_.back().open->Descriptor();
  const int fd = ::openat(at, path.c_str() + leaf, kFolderFlags);
  if (fd < 0) {
    item.reason = ErrorText(errno);
    return false;
  }
  Folder folder;
  folder.open = std::make_shared<const OpenFolder>(fd);
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    item.reason = ErrorText(errno);
    return false;
  }
  folder.device = status.st_dev;
  folder.inode = status.st_ino;
  if (options_.dereference) {
    for (const Folder& above : stack_) {
      if (above.device == folder.device && above.inode == folder.inode) {
        item.type = WalkItem::Type::Warning;
        item.reason = "recursive directory loop";
        return false;
      }
    }
  }
  if (const int error = ReadEntries(fd, folder); error != 0) {
    item.reason = ErrorText(error);
    return false;
  }
  folder.pathLength = path.size();
  stack_.push_back(std::move(folder));
  path_ = std::move(path);
  // The folder kHeldFolders levels up is let go, to be opened again when
  // the walk climbs back to it.
  if (stack_.size() > kHeldFolders) stack_[stack_.size() - kHeldFolders - 1].open.reset();
  return true;
}

bool FileWalk::Leave(WalkItem& item) {
  const std::shared_ptr<const OpenFolder> child = std::move(stack_.back().open);
  stack_.pop_back();
  if (stack_.empty()) return true;
  Folder& folder = stack_.back();
  path_.resize(folder.pathLength);
  if (folder.open) return true;
  // The child's ".." is the folder unless a link led to the child; what
  // was opened is checked to be the folder either way.
  const auto same = [&folder](int fd) {
    struct stat status;
    return ::fstat(fd, &status) == 0 && status.st_dev == folder.device &&
           status.st_ino == folder.inode;
  };
  int fd = child ? ::openat(child->Descriptor(), "..", kFolderFlags) : -1;
  if (fd >= 0 && !same(fd)) {
    CloseFolder(fd);
    fd = -1;
  }
  int error = 0;
  if (fd < 0) {
    fd = ::open(path_.c_str(), kFolderFlags);
    error = fd < 0 ? errno : 0;
  }
  if (fd >= 0 && !same(fd)) {
    CloseFolder(fd);
    fd = -1;
    error = ESTALE;
  }
  if (fd < 0) {
    // The rest of the folder cannot be reached.
    folder.next = folder.order.size();
    item.type = WalkItem::Type::Error;
    item.name = path_;
    item.inFolder = stack_.size() > 1;
    item.reason = ErrorText(error);
    item.folder.reset();
    return false;
  }
  folder.open = std::make_shared<const OpenFolder>(fd);
  return true;
}

}  // namespace loxa
