#include "support/support.h"
#include "util/fileio.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace pelmora {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Write(const std::string& path, const std::string& text) {
  return WriteFileAtomically(path, text.data(), text.size(), nullptr);
}

TEST(AtomicWrite, SymbolicLinksAreFollowedAndStay) {
  // Saving through a link writes the file the user keeps; the link is left as it was.
  test::TempHome home;
  const std::string real = home.path() + "work/real.pvsx", link = home.path() + "link.pvsx";
  fs::create_directories(home.path() + "work");
  std::ofstream(real) << "old";
  fs::create_symlink("work/real.pvsx", link);
  fs::create_symlink(link, home.path() + "chain.pvsx"); // a link to the link
  ASSERT_TRUE(Write(home.path() + "chain.pvsx", "new"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(home.path() + "chain.pvsx"));
  EXPECT_EQ(Slurp(real), "new");
  // A dangling link: the file it names is created.
  fs::create_symlink("work/later.pvsx", home.path() + "dangling.pvsx");
  ASSERT_TRUE(Write(home.path() + "dangling.pvsx", "made"));
  EXPECT_TRUE(fs::is_symlink(home.path() + "dangling.pvsx"));
  EXPECT_EQ(Slurp(home.path() + "work/later.pvsx"), "made");
}

TEST(AtomicWrite, PermissionBitsAreKept) {
  test::TempHome home;
  const std::string path = home.path() + "system.pvsx";
  for (const mode_t mode : {mode_t(0640), mode_t(0600), mode_t(0664), mode_t(0444)}) {
    std::ofstream(path) << "x";
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(Write(path, "y"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    fs::remove(path);
  }
  // A new file gets the usual permissions of a document, not mkstemp's private ones.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(Write(path, "z"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, mode_t(0644));
  ::umask(mask);
}

TEST(AtomicWrite, TemporaryFilesOfAnInterruptedSaveAreRemoved) {
  test::TempHome home;
  const std::string path = home.path() + "system.pvsx";
  std::ofstream(path) << "x";
  // What a save killed before its rename leaves, and files that only look alike.
  std::ofstream(home.path() + ".system.pvsx.a1B2c3") << "half";
  std::ofstream(home.path() + ".system.pvsx.longer7") << "keep";
  std::ofstream(home.path() + ".other.pvsx.a1B2c3") << "keep";
  ASSERT_TRUE(Write(path, "y"));
  EXPECT_FALSE(fs::exists(home.path() + ".system.pvsx.a1B2c3"));
  EXPECT_TRUE(fs::exists(home.path() + ".system.pvsx.longer7"));
  EXPECT_TRUE(fs::exists(home.path() + ".other.pvsx.a1B2c3"));
  EXPECT_EQ(Slurp(path), "y");
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(home.path()))
    files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u); // the file and the two look-alikes: no temporary of this save is left
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// Saving never replaces what is not a regular file of the user's: a FIFO, a folder, a device, a
// link to one of them, a link loop, another user's link in a shared sticky folder. Each is left
// exactly as it was, with the reason said.
TEST(AtomicWrite, WhatIsNotARegularFileIsNeverReplaced) {
  test::TempHome home;
  namespace fs = std::filesystem;
  const std::string dir = home.path();
  ASSERT_EQ(::mkfifo((dir + "fifo").c_str(), 0600), 0);
  fs::create_directory(dir + "folder");
  fs::create_symlink(dir + "fifo", dir + "to-fifo");
  fs::create_symlink(dir + "loop-b", dir + "loop-a");
  fs::create_symlink(dir + "loop-a", dir + "loop-b");
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{dir + "fifo", "is a FIFO, not a regular file"},
               {dir + "folder", "is a folder, not a regular file"},
               {dir + "to-fifo", "is a FIFO, not a regular file"},
               {dir + "loop-a", "too many levels of symbolic links"}};
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(WriteFileAtomically(c.path, "x", 1, &why)) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  EXPECT_TRUE(fs::is_fifo(dir + "fifo"));
  EXPECT_TRUE(fs::is_symlink(dir + "to-fifo"));
  EXPECT_TRUE(fs::is_directory(dir + "folder"));
  // A regular file and a new name are written as ever.
  std::string why;
  EXPECT_TRUE(WriteFileAtomically(dir + "new.txt", "x", 1, &why)) << why;
  EXPECT_EQ(SaveTargetRefusal(dir + "new.txt"), "");

  // What only root can set up: a device node, and a link of another user in a sticky folder
  // that everyone may write to (the kernel would not follow it either).
  if (::geteuid() != 0) GTEST_SKIP() << "device nodes and other users' links need root";
  ASSERT_EQ(::mknod((dir + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  EXPECT_FALSE(WriteFileAtomically(dir + "null", "x", 1, &why));
  EXPECT_NE(why.find("is a device"), std::string::npos) << why;
  EXPECT_TRUE(fs::is_character_file(dir + "null"));
  fs::create_directory(dir + "shared");
  ASSERT_EQ(::chmod((dir + "shared").c_str(), 01777), 0);
  std::ofstream(dir + "victim.txt") << "mine";
  fs::create_symlink(dir + "victim.txt", dir + "shared/link");
  ASSERT_EQ(::lchown((dir + "shared/link").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(WriteFileAtomically(dir + "shared/link", "x", 1, &why));
  EXPECT_NE(why.find("symbolic link of another user in a shared folder"), std::string::npos) << why;
  EXPECT_EQ(test::Slurp(dir + "victim.txt"), "mine");
  // The user's own link there is followed.
  fs::remove(dir + "shared/link");
  fs::create_symlink(dir + "victim.txt", dir + "shared/link");
  EXPECT_TRUE(WriteFileAtomically(dir + "shared/link", "x", 1, &why)) << why;
  EXPECT_EQ(test::Slurp(dir + "victim.txt"), "x");
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// A reader is given a regular file or nothing: a FIFO would hang it, /dev/zero never end, a folder
// read as empty.
TEST(ReadWholeFile, WhatIsNotARegularFileIsRefusedBeforeItIsOpened) {
  test::TempHome home;
  ASSERT_EQ(::mkfifo((home.path() + "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{home.path() + "fifo", "is a FIFO, not a regular file"},
               {home.path(), "is a folder, not a regular file"},
               {"/dev/zero", "is a device, not a regular file"},
               {home.path() + "missing", "cannot open"}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes;
    std::string why;
    EXPECT_FALSE(ReadWholeFile(c.path, bytes, 1 << 20, &why)) << c.path;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
    EXPECT_NE(RegularFileRefusal(c.path), "");
  }
  std::ofstream(home.path() + "plain") << "abc";
  EXPECT_EQ(RegularFileRefusal(home.path() + "plain"), "");
}

} // namespace
} // namespace pelmora
