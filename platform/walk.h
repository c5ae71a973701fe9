#pragma once

// The files that a run searches, in order: the arguments as given, and with
// recursion the contents of each folder, sorted by name (byte by byte) and
// taken depth first, so that the order is the same on every run. Symbolic
// links met inside a folder are followed only when asked; those given as
// arguments always are. Inside a folder, only regular files are searched
// (devices, pipes and sockets are passed over). A folder is read whole and
// closed before its first entry is handed out, so that the walk holds no
// descriptor; its memory is the listings of the folders on the current path.

#include <cstdint>
#include <string>
#include <vector>

namespace loxa {

struct WalkItem {
  enum class Type {
    File,           // a file to search, by name
    StandardInput,  // "-": the file is standard input
    Error,          // the name cannot be searched, for the reason given
    Warning,        // the name is passed over, for the reason given
  };
  Type type = Type::File;
  std::string name;        // as shown: the argument, or the folder's name, "/" and the entry's
  std::string reason;      // Error and Warning: why
  bool inFolder = false;   // found inside a folder, not given as an argument
  std::uint64_t size = 0;  // a regular file's size when the walk asked for it (arguments), else 0
};

struct WalkOptions {
  bool recursive = false;    // folders are searched: -r
  bool dereference = false;  // and the symbolic links inside them followed: -L
};

// The name under which standard input is shown.
inline constexpr const char* kStandardInputName = "(standard input)";

class FileWalk {
 public:
  FileWalk(std::vector<std::string> arguments, WalkOptions options);

  // The next item; false when there is none left.
  bool Next(WalkItem& item);

 private:
  struct Entry {
    std::string name;
    unsigned char type;  // as readdir's d_type
  };
  struct Folder {
    std::string path;
    std::vector<Entry> entries;
    std::size_t next = 0;
    std::uint64_t device = 0, inode = 0;
  };

  // Settles what one name is: an item to hand out (true), or nothing (false)
  // when it is passed over in silence or is a folder now on the stack.
  bool Visit(std::string path, unsigned char type, bool argument, WalkItem& item);
  // Reads the folder at path onto the stack. False, with item filled in,
  // when it cannot be read or is a loop.
  bool Enter(std::string path, std::uint64_t device, std::uint64_t inode, WalkItem& item);

  std::vector<std::string> arguments_;
  std::size_t nextArgument_ = 0;
  WalkOptions options_;
  std::vector<Folder> stack_;
};

}  // namespace loxa
