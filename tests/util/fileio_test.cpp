#include "util/fileio.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/support.h"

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
  for (const auto& entry : fs::directory_iterator(home.path())) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 3u); // the file and the two look-alikes: no temporary of this save is left
}

} // namespace
} // namespace pelmora
