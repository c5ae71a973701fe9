#pragma once

// The files that a run searches, in order: the arguments as given, and with
// recursion the contents of each folder, sorted by name (byte by byte) and
// taken depth first, so that the order is the same on every run. Symbolic
// links met inside a folder are followed only when asked; those given as
// arguments always are. Inside a folder, only regular files are searched
// (devices, pipes and sockets are passed over).
//
// A folder is read whole and sorted before its first entry is handed out;
// its names are kept in one block, a few bytes each beside the name itself.
// Every name inside a folder is opened relative to its folder, so that no
// path is ever too long. The walk holds the descriptors of the innermost
// kHeldFolders folders of its path only: climbing back above them, it opens
// a folder again through its child's "..", checked to be the same folder,
// or else by its path.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace loxa {

// A folder held open for as long as a name inside it may still be opened.
class OpenFolder {
 public:
  explicit OpenFolder(int fd) : fd_(fd) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  int Descriptor() const { return fd_; }

 private:
  int fd_;
};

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
  // A file inside a folder: the folder, and where the entry's own name
  // begins in name, to open it by.
  std::shared_ptr<const OpenFolder> folder;
  std::size_t leaf = 0;
};

struct WalkOptions {
  bool recursive = false;    // folders are searched: -r
  bool dereference = false;  // and the symbolic links inside them followed: -L
};

// The name under which standard input is shown.
inline constexpr const char* kStandardInputName = "(standard input)";

// The folders of the walk's path whose descriptors it holds, at most.
inline constexpr std::size_t kHeldFolders = 16;

class FileWalk {
 public:
  FileWalk(std::vector<std::string> arguments, WalkOptions options);

  // The next item; false when there is none left.
  bool Next(WalkItem& item);

 private:
  struct Folder {
    std::size_t pathLength = 0;              // its path is path_'s first pathLength bytes
    std::shared_ptr<const OpenFolder> open;  // empty when let go
    // Each entry as its type (readdir's d_type), its name and a 0 byte, in
    // blocks that never move, so that a large folder is never copied; and
    // where each begins (block x kNameBlock + place), sorted by name.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::vector<std::uint32_t> order;
    std::size_t next = 0;
    std::uint64_t device = 0, inode = 0;

    const char* Entry(std::uint32_t at) const {
      return blocks[at / kNameBlock].get() + at % kNameBlock;
    }
  };
  static constexpr std::size_t kNameBlock = 256 * 1024;
  // Reads the entries of the open folder fd but "." and "..", sorted by
  // name. Returns 0, or the error that stopped it.
  static int ReadEntries(int fd, Folder& folder);

  // Settles what one name is: an item to hand out (true), or nothing (false)
  // when it is passed over in silence or is a folder now on the stack. In a
  // folder (the top of the stack), its own name begins at leaf.
  bool Visit(std::string path, std::size_t leaf, unsigned char type, bool argument, WalkItem& item);
  // Opens the folder at path (its own name from leaf on, inside the top of
  // the stack unless argument) and reads it onto the stack. False, with
  // item filled in, when it cannot be read or is a loop.
  bool Enter(std::string path, std::size_t leaf, bool argument, WalkItem& item);
  // Takes the top folder off the stack, and makes sure that the folder
  // under it is open again. False, with item filled in, when it cannot be.
  bool Leave(WalkItem& item);

  std::vector<std::string> arguments_;
  std::size_t nextArgument_ = 0;
  WalkOptions options_;
  std::vector<Folder> stack_;
  std::string path_;  // the path of the folder on top of the stack
};

}  // namespace loxa
