#include "platform/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/reason.h"

namespace loxa {

FileWalk::FileWalk(std::vector<std::string> arguments, WalkOptions options)
    : arguments_(std::move(arguments)), options_(options) {}

bool FileWalk::Next(WalkItem& item) {
  for (;;) {
    if (!stack_.empty()) {
      Folder& folder = stack_.back();
      if (folder.next == folder.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const Entry& entry = folder.entries[folder.next++];
      std::string path = folder.path;
      if (path.back() != '/') path += '/';
      path += entry.name;
      if (Visit(std::move(path), entry.type, false, item)) return true;
      continue;
    }
    if (nextArgument_ == arguments_.size()) return false;
    if (Visit(arguments_[nextArgument_++], DT_UNKNOWN, true, item)) return true;
  }
}

bool FileWalk::Visit(std::string path, unsigned char type, bool argument, WalkItem& item) {
  item.reason.clear();
  item.inFolder = !argument;
  item.size = 0;
  if (argument && path == "-") {
    item.type = WalkItem::Type::StandardInput;
    item.name = kStandardInputName;
    return true;
  }
  struct stat status = {};
  bool known = false;  // status holds the file's (the link's target's) type
  if (argument || type == DT_UNKNOWN || (type == DT_LNK && options_.dereference) ||
      (type == DT_DIR && options_.dereference)) {
    // Arguments are followed; inside a folder a link only with -L.
    const bool follow = argument || options_.dereference;
    if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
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
    if (options_.recursive) return !Enter(std::move(path), status.st_dev, status.st_ino, item);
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
  return true;
}

bool FileWalk::Enter(std::string path, std::uint64_t device, std::uint64_t inode, WalkItem& item) {
  item.name = path;
  if (options_.dereference) {
    for (const Folder& above : stack_) {
      if (above.device == device && above.inode == inode) {
        item.type = WalkItem::Type::Warning;
        item.reason = "recursive directory loop";
        return false;
      }
    }
  }
  item.type = WalkItem::Type::Error;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    item.reason = ErrorText(errno);
    return false;
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    item.reason = ErrorText(errno);
    ::close(fd);
    return false;
  }
  Folder folder;
  folder.path = std::move(path);
  folder.device = device;
  folder.inode = inode;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    folder.entries.push_back(Entry{entry->d_name, entry->d_type});
  }
  const int readError = errno;
  if (::closedir(listing) != 0 && readError == 0) {
    item.reason = ErrorText(errno);
    return false;
  }
  if (readError != 0) {
    item.reason = ErrorText(readError);
    return false;
  }
  std::sort(folder.entries.begin(), folder.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  stack_.push_back(std::move(folder));
  return true;
}

}  // namespace loxa
