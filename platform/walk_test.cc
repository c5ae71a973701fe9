/*
 * Builds a small tree of files, folders, links and a named pipe on disk and checks the exact
 * sequence of items that FileWalk hands out for it: plain, recursive, and recursive with links
 * followed. Walk drains one FileWalk into a line of text per item, with the scratch path cut out,
 * so that a single list comparison covers order, kind, reason and the folder mark.
 */
#include "platform/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files_for_tests.h"

namespace loxa {
namespace {

using testing::ScratchFolder;
using testing::WriteFile;

// Every item as "TYPE NAME[: REASON]", with the scratch folder's path as "@".
std::vector<std::string> Walk(const std::string& root, std::vector<std::string> arguments,
                              WalkOptions options) {
  FileWalk walk(std::move(arguments), options);
  std::vector<std::string> items;
  WalkItem item;
  // One item serves the whole walk, so a field left over from an earlier item would show in the
  // texts.
  while (walk.Next(item)) {
    // Indexed by the value of WalkItem::Type, so the texts must keep the order of its enumerators.
    static const char* const kTypes[] = {"file", "stdin", "error", "warning"};
    std::string_view name = item.name;
    const bool inRoot = name.substr(0, root.size()) == root;
    if (inRoot) name.remove_prefix(root.size());
    std::string text = kTypes[static_cast<int>(item.type)];
    text += inRoot ? " @" : " ";
    text += name;
    if (!item.reason.empty()) text.append(": ").append(item.reason);
    if (item.inFolder) text += " (in folder)";
    items.push_back(text);
  }
  return items;
}

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string& r = scratch_.Path();
    std::filesystem::create_directories(r + "/t/a/deep");
    WriteFile(r + "/t/b", "b");
    WriteFile(r + "/t/a/z", "z");
    // Byte order puts Y (0x59) before deep (0x64) and z (0x7A); a comparison that ignores case
    // would not.
    WriteFile(r + "/t/a/Y", "Y");
    WriteFile(r + "/t/a/deep/x", "x");
    WriteFile(r + "/t/\xC3\xA9", "e");
    ASSERT_EQ(symlink("a", (r + "/t/c").c_str()), 0);        // a folder, by a link
    ASSERT_EQ(symlink("b", (r + "/t/d").c_str()), 0);        // a file, by a link
    ASSERT_EQ(symlink("..", (r + "/t/a/up").c_str()), 0);    // a loop, by a link
    ASSERT_EQ(symlink("nowhere", (r + "/t/e").c_str()), 0);  // a dangling link
    ASSERT_EQ(mkfifo((r + "/t/p").c_str(), 0600), 0);        // no regular file
  }
  ScratchFolder scratch_;
};

TEST_F(WalkTest, FoldersAreSortedByNameAndLinksInsideThemPassedOver) {
  const std::string& r = scratch_.Path();
  EXPECT_EQ(Walk(r, {r + "/t/b", "-", r + "/t", r + "/t/d"}, {.recursive = true}),
            (std::vector<std::string>{
                "file @/t/b", "stdin (standard input)", "file @/t/a/Y (in folder)",
                "file @/t/a/deep/x (in folder)", "file @/t/a/z (in folder)",
                "file @/t/b (in folder)", "file @/t/\xC3\xA9 (in folder)",
                "file @/t/d",  // an argument is followed
            }));
}

TEST_F(WalkTest, DereferencingFollowsLinksAndStopsAtLoops) {
  const std::string& r = scratch_.Path();
  // The argument's own slash is not doubled in the names. c leads to a, which has left the stack
  // by then, so its contents come a second time; up leads to t, which is still on the stack, and
  // so is a loop both times.
  EXPECT_EQ(Walk(r, {r + "/t/"}, {.recursive = true, .dereference = true}),
            (std::vector<std::string>{
                "file @/t/a/Y (in folder)",
                "file @/t/a/deep/x (in folder)",
                "warning @/t/a/up: recursive directory loop (in folder)",
                "file @/t/a/z (in folder)",
                "file @/t/b (in folder)",
                "file @/t/c/Y (in folder)",
                "file @/t/c/deep/x (in folder)",
                "warning @/t/c/up: recursive directory loop (in folder)",
                "file @/t/c/z (in folder)",
                "file @/t/d (in folder)",
                "error @/t/e: No such file or directory (in folder)",
                "file @/t/\xC3\xA9 (in folder)",
            }));
}

TEST_F(WalkTest, WithoutRecursionAFolderIsAnError) {
  const std::string& r = scratch_.Path();
  // A refused argument does not end the walk: each of the four gives its item. The link c is
  // followed, being an argument, and so is refused as a folder.
  EXPECT_EQ(Walk(r, {r + "/t", r + "/none", r + "/t/p", r + "/t/c"}, {}),
            (std::vector<std::string>{
                "error @/t: Is a directory",
                "error @/none: No such file or directory",
                "file @/t/p",  // an argument of any kind is read
                "error @/t/c: Is a directory",
            }));
}

}  // namespace
}  // namespace loxa
