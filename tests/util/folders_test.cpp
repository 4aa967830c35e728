/*
 * Tests how the program's folders are found and checked. GetSystemFolders returns six entries: the
 * program folder, then five role folders taken either from the test home or from HOME, the XDG
 * data folder and the user's documents folder. When asked to check, it creates them. CheckFolder
 * and ForceFolder report failures through the prompter; ForceFolder then ends the program, which
 * the fatal trap turns into an exception. Other tests cover composing system error messages and
 * sniffing whether a file is XML.
 */
#include "support/support.h"
#include "util/folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Folders, ProgramFolderHoldsTheDataFiles) {
  const std::string program = ProgramFolder();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program.back(), '/');
  // In the build tree the program folder and the executable folder are the same.
  EXPECT_EQ(program, ExecutableFolder()); // the build tree: data is copied beside the executable
}

// With a test home, the five roles are fixed subfolders of it in this order. Checking creates each
// one and removes its write-probe file, and success shows no message.
TEST(Folders, TestHomeGivesFiveWritableFoldersInOrder) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  std::vector<std::string> list;
  ASSERT_TRUE(GetSystemFolders(list, "Pelmora/", true));
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0], ProgramFolder());
  const char* expected[] = {"profile/", "shared-data/", "data/", "shared-docs/", "docs/"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(list[i + 1], home.path() + expected[i]);
    EXPECT_TRUE(fs::is_directory(list[i + 1]));
    EXPECT_FALSE(fs::exists(list[i + 1] + "TestWriteAccess_DeleteThis.Foo"));
  }
  EXPECT_TRUE(prompter.messages.empty()) << prompter.Texts();
}

// The environment is restored before the first assertion, so a failing check cannot leave HOME or
// XDG_DATA_HOME changed for later tests.
TEST(Folders, DesktopLayoutUnderXdgFolders) {
  test::TempHome scratch; // only for a place to put HOME
  const std::string saved = std::getenv("PELMORA_HOME");
  unsetenv("PELMORA_HOME");
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  const std::string home = scratch.path() + "home";
  fs::create_directories(home + "/.config");
  // $HOME inside user-dirs.dirs is expanded, so the documents roles land under home/Dokumente.
  WriteFile(home + "/.config/user-dirs.dirs", "# dirs\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  setenv("HOME", home.c_str(), 1);
  // With XDG_CONFIG_HOME unset, user-dirs.dirs is looked up in home/.config.
  unsetenv("XDG_CONFIG_HOME");
  setenv("XDG_DATA_HOME", (scratch.path() + "xdgdata").c_str(), 1);
  std::vector<std::string> list;
  EXPECT_TRUE(GetSystemFolders(list, "Pelmora/", false));
  setenv("HOME", oldHome.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  setenv("PELMORA_HOME", saved.c_str(), 1);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[1], home + "/");
  // Each shared role is its private role's folder plus "shared/".
  EXPECT_EQ(list[2], scratch.path() + "xdgdata/Pelmora/shared/");
  EXPECT_EQ(list[3], scratch.path() + "xdgdata/Pelmora/");
  EXPECT_EQ(list[4], home + "/Dokumente/Pelmora/shared/");
  EXPECT_EQ(list[5], home + "/Dokumente/Pelmora/");
  EXPECT_FALSE(fs::exists(list[3])); // no check asked: nothing created
}

// CheckFolder fails in two distinct ways, each with its own message: the folder cannot be created,
// or no file can be created inside it.
TEST(Folders, CheckFolderFailures) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  // A folder that cannot be made: a plain file stands where its parent should be.
  WriteFile(home.path() + "plain", "x");
  EXPECT_FALSE(CheckFolder(home.path() + "plain/sub/"));
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text,
            "Problem creating folder: " + home.path() + "plain/sub/  Check privileges.");
  EXPECT_EQ(prompter.messages[0].caption, "Error");
  // A folder in which no file can be created (even by root).
  EXPECT_FALSE(CheckFolder("/proc/"));
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[1].text,
            "File write access problem for folder: /proc/  Check privileges.");
  // A new nested folder is created and passes.
  EXPECT_TRUE(CheckFolder(home.path() + "a/b/c/"));
  EXPECT_TRUE(fs::is_directory(home.path() + "a/b/c"));
}

// A plain file named "data" blocks the user data role. One failed role fails the whole call, yet
// only that role's entry is emptied and the list stays six long.
TEST(Folders, SystemFolderFailureNamesTheFolder) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  WriteFile(home.path() + "data", "in the way");
  std::vector<std::string> list;
  EXPECT_FALSE(GetSystemFolders(list, "Pelmora/", true));
  // Two messages: the second is the system-folder message checked below.
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[1].text,
            "Problem creating system folder: " + home.path() + "data/.  Check privileges.");
  // The roles keep their places: the user data role is empty, the documents roles are still
  // theirs.
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[2], home.path() + "shared-data/");
  EXPECT_EQ(list[3], "");
  EXPECT_EQ(list[4], home.path() + "shared-docs/");
  EXPECT_EQ(list[5], home.path() + "docs/");
}

// ForceFolder creates every missing parent. When creation fails it shows the error as a message
// and also passes it to the fatal handler, and both receive the same text.
TEST(Folders, ForceFolderCreatesParentsOrEndsTheProgram) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  ForceFolder(home.path() + "x/y/z/");
  EXPECT_TRUE(fs::is_directory(home.path() + "x/y/z"));
  WriteFile(home.path() + "f", "x");
  try {
    ForceFolder(home.path() + "f/g");
    FAIL() << "ForceFolder returned";
  } catch (const test::FatalCalled& e) {
    const std::string expected =
        "ForceDirectories (" + home.path() + "f/g) failed with error 20: Not a directory";
    EXPECT_EQ(std::string(e.what()), expected);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].text, expected);
    EXPECT_EQ(prompter.messages[0].caption, "Error");
  }
}

// The message reads name, detail, "failed with error", the code and its text. It is appended to
// the list, and with both flags false nothing is shown.
TEST(Folders, ReportSystemErrorComposesAndCollects) {
  test::RecordingPrompter prompter;
  std::vector<std::string> list;
  const std::string m =
      ReportSystemError("CopyFile", "(a -> b)", &list, false, false,
                        std::make_error_code(std::errc::no_such_file_or_directory));
  EXPECT_EQ(m, "CopyFile (a -> b) failed with error 2: No such file or directory");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], m);
  EXPECT_TRUE(prompter.messages.empty());
}

// Leading whitespace is skipped, and the first non-blank byte decides: "<", or "<?xml" in any
// case, counts as XML. A binary file, an empty file and a missing file do not.
TEST(Folders, IsXmlFile) {
  test::TempHome home;
  struct Case {
    const char* bytes;
    bool xml;
  } cases[] = {
      {"<?xml version=\"1.0\"?><Data/>", true},
      {"<Data></Data>", true},
      {"  \n <?XmL version", true},
      {"\x01\x00\x0F\x0F binary record", false},
      {"", false},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = home.path() + "f" + std::to_string(i++);
    WriteFile(path, c.bytes);
    EXPECT_EQ(IsXmlFile(path), c.xml) << '"' << c.bytes << '"';
  }
  // "?XML" beyond the first 60 bytes does not count.
  WriteFile(home.path() + "late", std::string(60, ' ') + "<?xml");
  EXPECT_FALSE(IsXmlFile(home.path() + "late"));
  EXPECT_FALSE(IsXmlFile(home.path() + "missing"));
}

} // namespace
} // namespace pelmora
