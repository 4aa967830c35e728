#include "commands/params.h"
#include "model/builders.h"
#include "model/system.h"
#include "support/support.h"
#include "util/folders.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace pelmora {
namespace {

DictionaryEntry Entry(const char* name, int mask, int code, double lower = 0, double upper = 0) {
  return EntryFromFields({name, "s", "description", "u", std::to_string(mask), "0",
                          std::to_string(code), std::to_string(lower), std::to_string(upper)});
}

int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

// Source, two quadrupoles, a slit, a link block, a third quadrupole: numbers 1..6.
void Build(TSystem& s) {
  Add(s, MakeSource(1, 1, 1, 3));
  Add(s, MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03));
  Add(s, MakeMultipole(1.2, 2, 0, 5, -0.3, 0.05, 0.03));
  Add(s, MakeSlit(2.0, 10, 10));
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  Add(s, std::move(link));
  Add(s, MakeMultipole(1.4, 2, 0, 5, 0.3, 0.05, 0.03));
}

TEST(CommaText, FieldsQuotesAndBlanks) {
  EXPECT_EQ(SplitCommaText("a,b,,c"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitCommaText("EXC,exc,\"pole, tip\",T"),
            (std::vector<std::string>{"EXC", "exc", "pole, tip", "T"}));
  EXPECT_EQ(SplitCommaText("a b,c"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(SplitCommaText("\"say \"\"hi\"\"\",x"), (std::vector<std::string>{"say \"hi\"", "x"}));
  EXPECT_EQ(SplitCommaText("a,"), (std::vector<std::string>{"a", ""}));
  EXPECT_TRUE(SplitCommaText("   ").empty());
}

TEST(Dictionary, MalformedLinesGiveUnusableEntries) {
  const DictionaryEntry ok =
      EntryFromFields(SplitCommaText("exc,exc,\"excitation\",T,12,0,2,-1,1"));
  EXPECT_STREQ(ok.name, "EXC");
  EXPECT_EQ(ok.kindMask, 12);
  EXPECT_EQ(ok.code, 2);
  EXPECT_EQ(ok.upper, 1);
  for (const char* line : {"TOOLONGNAMEFORTHEFIELD,x,d,u,12,0,2,0,0", "EXC,x,d,u,twelve,0,2,0,0",
                           "EXC,x,d,u,12,0,2", "EXC,x,d,u,12,0,2,0,nan", ",x,d,u,12,0,2,0,0"}) {
    const DictionaryEntry e = EntryFromFields(SplitCommaText(line));
    EXPECT_EQ(e.kindMask, 0) << line;
    EXPECT_LT(std::strlen(e.name), sizeof e.name);
  }
}

TEST(Parse, ResultCodesOfTheCommandLanguage) {
  TSystem s;
  Build(s);
  const TpmParam dict({Entry("EXC", 12, 2), Entry("EXCX", 12, 3), Entry("ENERGY", 1, 10),
                       Entry("Z", 206, 7), Entry("LV", 32, 11), Entry("TRACE", -1, 61),
                       Entry("NOPE", 0, 99), Entry("SAVE", -1, 66)});
  struct Case {
    const char* text;
    int result;
    int code, first, last, op;
    double value;
  } cases[] = {
      {"EXC3=1.25", 0, 2, 3, 3, kOpSet, 1.25},
      {"EXC2,3*1.1", 0, 2, 2, 3, kOpMultiply, 1.1},
      {"EXC3,2*1.1", 0, 2, 2, 3, kOpMultiply, 1.1}, // swapped
      {"EXC3", 0, 2, 3, 3, kOpQuery, 0},            // a query
      {"EXC3=", 0, 2, 3, 3, kOpQuery, 0},           // '=' without a value: a query
      {"EXC3?", 0, 2, 3, 3, kOpQuery, 0},
      {"EXC3+", 64, 0, 0, 0, 0, 0}, // incomplete
      {"EXC3<", 64, 0, 0, 0, 0, 0},
      {"EXC3=-0.5", 0, 2, 3, 3, kOpSet, -0.5},
      {"EXC3=0,2", 64, 0, 0, 0, 0, 0}, // a value is read in full or not at all
      {"EXC3=abc", 64, 0, 0, 0, 0, 0},
      {"EXC3?1X", 64, 0, 0, 0, 0, 0},
      {"EXC3=1.5E-2  ", 0, 2, 3, 3, kOpSet, 0.015}, // trailing blanks are no part of it
      {"EXC3=  ", 0, 2, 3, 3, kOpQuery, 0},
      {"EXC", 8, 0, 0, 0, 0, 0}, // the whole system: the source refuses
      {"EXC2,3", 0, 2, 2, 3, kOpQuery, 0},
      {"EXCX2", 0, 3, 2, 2, kOpQuery, 0},
      {"EX2", 0, 3, 2, 2, kOpQuery, 0},     // EX matches EXC and EXCX: the later
      {"EXC2", 0, 2, 2, 2, kOpQuery, 0},    // an exact name wins
      {"E2", 2, 0, 0, 0, 0, 0},             // EXC, EXCX, ENERGY: ambiguous
      {"ENERGY=3", 0, 10, 1, 1, kOpSet, 3}, // a source parameter: element 1
      {"ENERGY", 0, 10, 1, 1, kOpQuery, 0},
      {"Z", 8, 0, 0, 0, 0, 0}, // every element, but the source has no Z
      {"Z2,4+0.1", 0, 7, 2, 4, kOpAdd, 0.1},
      {"Z7", 4, 0, 0, 0, 0, 0}, // beyond the system
      {"Z2,9", 4, 0, 0, 0, 0, 0},
      {"EXC4", 8, 0, 0, 0, 0, 0}, // a slit takes no excitation
      {"LV5=2", 0, 11, 5, 5, kOpSet, 2},
      {"LV9=2", 0, 11, 9, 9, kOpSet, 2}, // link parameters are not range-checked
      {"TRACE", 32, 61, 0, 0, kOpGlobal, 0},
      {"TR", 32, 61, 0, 0, kOpGlobal, 0},
      {"SAVE", 32, 66, 0, 0, kOpGlobal, 0},
      {"SA", 128, 0, 0, 0, 0, 0}, // a command that writes a file: in full only
      {"S", 128, 0, 0, 0, 0, 0},
      {"SAVE5", 16, 0, 0, 0, 0, 0}, // a global command takes no range or value
      {"S5=1", 16, 0, 0, 0, 0, 0},
      {"TRACE 3", 16, 0, 0, 0, 0, 0},
      {"TRACE?", 16, 0, 0, 0, 0, 0},
      {"NOPE", 1, 0, 0, 0, 0, 0}, // an unusable entry
      {"QQQ", 1, 0, 0, 0, 0, 0},
      {"", 2, 0, 0, 0, 0, 0}, // an empty word matches every entry
      {"  EXC3=1", 0, 2, 3, 3, kOpSet, 1},
  };
  for (const Case& c : cases) {
    ParsedCommand cmd;
    const DictionaryEntry* matched = nullptr;
    const int result = dict.Parse(c.text, s, &cmd, &matched);
    EXPECT_EQ(result, c.result) << c.text;
    if (result != c.result || (result != 0 && result != 32)) continue;
    EXPECT_EQ(cmd.code, c.code) << c.text;
    EXPECT_EQ(cmd.first, c.first) << c.text;
    EXPECT_EQ(cmd.last, c.last) << c.text;
    EXPECT_EQ(cmd.op, c.op) << c.text;
    EXPECT_EQ(cmd.value, c.value) << c.text;
    ASSERT_NE(matched, nullptr);
    EXPECT_EQ(matched->code, c.code);
  }
  // A refused range still tells what was asked, for the message.
  ParsedCommand refused;
  const DictionaryEntry* asked = nullptr;
  EXPECT_EQ(dict.Parse("Z9,2+1", s, &refused, &asked), 4);
  EXPECT_EQ(refused.first, 2);
  EXPECT_EQ(refused.last, 9);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->code, 7);
  // Without the source, EXC alone means every lens; a deleted element in the range is left to
  // the dispatch.
  TSystem lenses;
  Build(lenses);
  lenses.DeleteElement(lenses.ElementByNumber(4));
  lenses.DeleteElement(lenses.ElementByNumber(5));
  ParsedCommand cmd;
  EXPECT_EQ(dict.Parse("EXC2,6*2", lenses, &cmd), 0);
  EXPECT_EQ(cmd.last, 6);
  // A line longer than 255 characters is cut.
  EXPECT_EQ(dict.Parse("EXC3=" + std::string(300, '1'), s, &cmd), 0);
  EXPECT_GT(cmd.value, 1e248);
}

TEST(Labels, NamesAndShortLabels) {
  const TpmParam dict({Entry("EXC", 12, 2),
                       EntryFromFields({"TH", "TH", "d", "", "1", "0", "41", "0", "0"}),
                       Entry("alpha", 207, 18)});
  EXPECT_EQ(dict.ParamLabel(2, 3), "EXC03");
  EXPECT_EQ(dict.ParamLabel(2, 12), "EXC12");
  EXPECT_EQ(dict.ParamLabel(2, 0), "EXC");
  EXPECT_EQ(dict.ParamLabel(5, 1), "");
  EXPECT_EQ(dict.ParamShortLabel(41, 1), "TH1");
  EXPECT_EQ(dict.Names(), (std::vector<std::string>{"ALPHA", "EXC", "TH"}));
  EXPECT_EQ(dict.EntryByCode(18)->kindMask, 207);
  EXPECT_EQ(dict.EntryForKind(18, kMaskSlit)->code, 18);
  EXPECT_EQ(dict.EntryForKind(2, kMaskSlit), nullptr);
}

TEST(Dictionary, CacheIsWrittenReadAndRebuiltWhenStale) {
  test::TempHome home;
  const std::string csv = home.path() + "Parameters.CSV";
  const std::string cacheDir = home.path() + "cache/";
  std::ofstream(csv)
      << "header\nEXC,exc,\"excitation\",T,12,0,2,-1,1\nZ,z,position,m,206,0,7,0,100\n";
  {
    const TpmParam first(csv, cacheDir);
    EXPECT_FALSE(first.readFromCache());
    ASSERT_EQ(first.entries().size(), 2u);
  }
  ASSERT_EQ(std::filesystem::file_size(cacheDir + "Parameters.prBin"), 4u + 2 * 144u);
  const TpmParam second(csv, cacheDir);
  EXPECT_TRUE(second.readFromCache());
  ASSERT_EQ(second.entries().size(), 2u);
  EXPECT_STREQ(second.entries()[0].description, "excitation");
  EXPECT_EQ(second.entries()[1].upper, 100);
  // A newer CSV rebuilds the cache.
  std::filesystem::last_write_time(cacheDir + "Parameters.prBin",
                                   std::filesystem::last_write_time(csv) - std::chrono::hours(1));
  std::ofstream(csv, std::ios::app) << "LV,v,\"link value\",,32,0,11,0,0\n";
  const TpmParam third(csv, cacheDir);
  EXPECT_FALSE(third.readFromCache());
  EXPECT_EQ(third.entries().size(), 3u);
  // A cache of the wrong size is not trusted.
  std::ofstream(cacheDir + "Parameters.prBin", std::ios::binary) << "\x05\0\0\0garbage";
  const TpmParam fourth(csv, cacheDir);
  EXPECT_FALSE(fourth.readFromCache());
  EXPECT_EQ(fourth.entries().size(), 3u);
  // A cache folder that cannot be written keeps the entries read from the CSV.
  std::ofstream(home.path() + "file") << "x";
  const TpmParam fifth(csv, home.path() + "file/sub/");
  EXPECT_EQ(fifth.entries().size(), 3u);
}

TEST(Dictionary, BrokenDictionariesAreRefusedByLine) {
  // Each text, and the line the refusal names.
  const std::string head = "Name,Short,Description,Units,Kinds,Spare,Code,Lower,Upper\n";
  const std::string good = "EXC,exc,\"excitation\",T,12,0,2,-1,1\n";
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"", "no entries"},
      {head, "no entries"},
      {head + "\n\n", "no entries"},
      {head + good + "Z,z,position,m,206,0,7,100,0\n",
       "line 3: the lower limit lies above the upper limit"},
      {head + "Z,z,position,m,206,0,7,0,inf\n", "line 2: the upper limit is not a finite number"},
      {head + "Z,z,position,m,206,0,7,nan,1\n", "line 2: the lower limit is not a finite number"},
      {head + "Z,z,position,m,206,0,7\n", "line 2: 7 fields, not 9"},
      {head + "Z,z,position,m,2x6,0,7,0,1\n", "line 2: the kind mask is not an integer"},
      {head + "Z,z,position,m,206,0,7,0,1e5x\n", "line 2: the upper limit is not a finite number"},
      {head + "TOOLONGNAMEFORTHEFIELD,x,d,u,12,0,2,0,0\n", "line 2: a text longer than its field"},
      {head + "Z9,z,position,m,206,0,7,0,1\n", "line 2: the name Z9 holds more than letters"},
      {head + good + "\n" + ",x,d,u,12,0,2,0,0\n", "line 4: no name"},
  };
  for (const Case& c : cases) {
    std::vector<DictionaryEntry> entries;
    std::int32_t lines = 0;
    std::string why;
    EXPECT_FALSE(ParseDictionaryCsv(c.text, entries, lines, &why)) << c.text;
    EXPECT_EQ(why.rfind(c.message, 0), 0u) << c.text << ": " << why;
  }
  std::vector<DictionaryEntry> entries;
  std::int32_t lines = 0;
  ASSERT_TRUE(ParseDictionaryCsv(head + good + "\n" + good, entries, lines, nullptr));
  EXPECT_EQ(entries.size(), 2u);

  // Through the file: the program ends with the line in the message, and a cache written from
  // the good file before is not used in its place.
  test::TempHome home;
  const std::string csv = home.path() + "Parameters.CSV";
  std::ofstream(csv) << head << good;
  { const TpmParam first(csv, home.path()); }
  std::filesystem::last_write_time(home.path() + "Parameters.prBin",
                                   std::filesystem::last_write_time(csv) - std::chrono::hours(1));
  std::ofstream(csv, std::ios::app) << "Z,z,position,m,206,0,7,100,0\n";
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  EXPECT_THROW(TpmParam(csv, home.path()), test::FatalCalled);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "The command dictionary file is damaged: " + csv +
                                           ", line 3: the lower limit lies above the upper limit");
  // A damaged cache with no CSV beside it ends the program too.
  std::filesystem::remove(csv);
  std::vector<char> bad(4 + 144, 0);
  bad[0] = 2;
  std::ofstream(home.path() + "Parameters.prBin", std::ios::binary)
      .write(bad.data(), std::streamsize(bad.size()));
  EXPECT_THROW(TpmParam(csv, home.path()), test::FatalCalled);
}

TEST(Dictionary, MissingFilesEndTheProgram) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  test::FatalTrap trap;
  EXPECT_THROW(TpmParam(home.path() + "none.CSV", home.path()), test::FatalCalled);
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Can't find the command dictionary file: " + home.path() +
                                           "none.CSV or " + home.path() + "none.prBin");
}

TEST(ShippedDictionary, EveryNameIsReachableAndEveryCodePresent) {
  test::TempHome home;
  const TpmParam dict(ProgramFolder() + "Parameters.CSV", home.path());
  const auto& entries = dict.entries();
  std::set<int> codes;
  for (const DictionaryEntry& e : entries) {
    ASSERT_NE(e.kindMask, 0) << e.name << ": unusable";
    codes.insert(e.code);
    if (e.upper != 0 || e.lower != 0) {
      EXPECT_GT(e.upper, e.lower) << e.name;
    }
    EXPECT_NE(e.code, 0) << e.name;
    // No name is the beginning of two others, and one that begins another comes after it.
    int longer = 0;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const DictionaryEntry& o = entries[j];
      if (&o == &e || std::strncmp(o.name, e.name, std::strlen(e.name)) != 0) continue;
      ++longer;
      EXPECT_GT(&e - entries.data(), std::ptrdiff_t(j)) << e.name << " comes before " << o.name;
    }
    EXPECT_LE(longer, 1) << e.name;
  }
  for (int code : {1,  2,  3,  4,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                   23, 24, 62, 63, 64, 67, 68, 39, 40, 41, 42, 43, 58, 59, 60, 61, 65, 66, 69})
    EXPECT_TRUE(codes.count(code)) << "code " << code;
  // Every name parses back to its own entry, in a system that has every kind of element.
  TSystem s;
  Build(s);
  Add(s, MakeTube(3.0, 0.5, 4, 4));
  Add(s, MakeScreen(4.0));
  for (const DictionaryEntry& e : entries) {
    ParsedCommand cmd;
    const DictionaryEntry* matched = nullptr;
    const int r =
        dict.Parse(e.name + std::string(e.kindMask == -1 ? "" : "1,1"), s, &cmd, &matched);
    if (r == kParseElement || r == kParseGlobal) {
      EXPECT_EQ(matched, &e) << e.name;
    } else {
      EXPECT_EQ(r, kParseWrongKind) << e.name; // element 1 is the source
    }
  }
  EXPECT_EQ(dict.ParamShortLabel(41, 1), "TH1");
}

} // namespace
} // namespace pelmora
