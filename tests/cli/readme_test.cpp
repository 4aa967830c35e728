// The README's tutorial, run as written: every line of its shell block is either a comment, a
// file written with cat and a here-document, or a pelmora command, and every command succeeds.

#include "cli/cli.h"
#include "files/system_file.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "support/support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace pelmora {
namespace {

// The lines of the first ```sh block after the heading that starts with `heading`.
std::vector<std::string> ShellBlock(const std::string& path, const std::string& heading) {
  std::ifstream in(path);
  std::vector<std::string> block;
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (!inSection) {
      inSection = line.rfind(heading, 0) == 0;
      continue;
    }
    if (!inBlock) {
      if (line.rfind("## ", 0) == 0) break;
      inBlock = line == "```sh";
      continue;
    }
    if (line == "```") break;
    block.push_back(line);
  }
  return block;
}

// Splits a command line at blanks, with '...' and "..." quoting; false for shell syntax the
// test does not run (pipes, redirections, variables, command lists).
bool SplitWords(const std::string& line, std::vector<std::string>& words) {
  words.clear();
  std::string word;
  bool inWord = false;
  char quote = 0;
  for (const char c : line) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (std::string("|&;<>$`\\\\").find(c) != std::string::npos) {
      return false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return quote == 0;
}

int RunCommand(std::vector<std::string> args, std::string& out, std::string& err) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  std::ostringstream o, e;
  const int rc = RunCli(int(argv.size()), argv.data(), o, e);
  out = o.str();
  err = e.str();
  return rc;
}

TEST(Readme, TheTutorialRunsAsWritten) {
  const std::vector<std::string> block = ShellBlock(PELMORA_README, "## Tutorial");
  ASSERT_GT(block.size(), 10u);
  test::TempHome home;
  // In the temporary folder, and back out of it however the test ends.
  struct WorkIn {
    std::filesystem::path previous = std::filesystem::current_path();
    explicit WorkIn(const std::string& folder) { std::filesystem::current_path(folder); }
    ~WorkIn() { std::filesystem::current_path(previous); }
  } workIn(home.path());
  int commands = 0;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const std::string& line = block[k];
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("cat > ", 0) == 0) {
      // cat > FILE <<'EOF' ... EOF
      const std::size_t end = line.find(" <<'EOF'");
      ASSERT_NE(end, std::string::npos) << line;
      std::ofstream file(line.substr(6, end - 6));
      for (++k; k < block.size() && block[k] != "EOF"; ++k)
        file << block[k] << "\n";
      ASSERT_LT(k, block.size()) << "a here-document without its EOF";
      continue;
    }
    std::vector<std::string> words;
    ASSERT_TRUE(SplitWords(line, words)) << "the test cannot run: " << line;
    ASSERT_FALSE(words.empty());
    ASSERT_EQ(words[0], "pelmora") << "the test cannot run: " << line;
    words.push_back("--no-progress");
    if (words[1] != "trace" && words[1] != "envelope" && words[1] != "optimise" &&
        words[1] != "genfit")
      words.pop_back();
    std::string out, err;
    EXPECT_EQ(RunCommand(words, out, err), 0) << line << "\n" << out << err;
    ++commands;
  }
  EXPECT_GE(commands, 10);
  // What the tutorial says it finds: the refocused lens and the files it points to.
  TNucMass table;
  TSystem system(&table);
  EXPECT_TRUE(LoadSystem(system, "triplet.pvsx"));
  const TElement* q2 = system.ElementByNumber(6);
  ASSERT_NE(q2, nullptr);
  EXPECT_NEAR(q2->Excitation(), -0.19624, 5e-5);
  for (const char* file : {"spots/SCR9_x-y.png", "envelope.svg", "sizes.csv"})
    EXPECT_TRUE(std::filesystem::exists(file)) << file;
}

} // namespace
} // namespace pelmora
