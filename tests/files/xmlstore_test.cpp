/*
 * Tests TDataStoreXml, which binds typed fields to pipe-separated key paths inside named sections.
 * Bind writes when its first argument is false and reads when it is true; on a read it returns the
 * number of items read, or -1 when the path or section is absent. The tests cover the text written
 * for each item type, the digits of array child names, lenient parsing and its record of
 * unreadable numbers, section labels, refused documents, write-failure prompts, the shared
 * XmlStoreTable used by TXmlParamStore, and indexed lookup under parents with many children.
 */
#include "files/xmlstore.h"
#include "support/support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace pelmora {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(XmlStore, NewFileGetsTheDeclarationAtOnce) {
  test::TempHome home;
  const std::string path = home.path() + "new.xml";
  // Constructing a store for a path that does not exist creates the file with its XML declaration
  // straight away.
  TDataStoreXml store(path, "Data", "Section", 0);
  EXPECT_TRUE(store.loaded());
  // rfind at position 0 tests that the file starts with the declaration.
  EXPECT_EQ(Slurp(path).rfind("<?xml version=\"1.0\" ?>", 0), 0u);
}

TEST(XmlStore, EveryTypeWritesItsTextAndReadsBack) {
  test::TempHome home;
  const std::string path = home.path() + "types.xml";
  TDataStoreXml store(path, "Data", "Section", 0, true);
  const std::int32_t i32 = -5;
  const float f = 0.1f;
  const double d = 0.1;
  const std::uint16_t u16 = 0xBEEF;
  const std::uint32_t u32 = 0x0F0F0002;
  const std::uint8_t flag = 1;
  const std::uint8_t byte = 200;
  const std::uint64_t u64 = 0x0123456789ABCDEFull;
  const std::int16_t i16 = -300;
  const char text[16] = "beam line";
  const char16_t wide[8] = u"wide";
  const unsigned char blob[5] = {0, 1, 2, 254, 255};
  // Each case binds one item type under its own key and gives the exact element text expected in
  // the saved file.
  struct Case {
    const char* key;
    int type;
    int n;
    const void* data;
    const char* xml;
  } cases[] = {
      {"i32", kXmlInt32, 1, &i32, "<i32>-5</i32>"},
      {"f", kXmlFloat, 1, &f, "<f>0.100000001490116</f>"},
      {"d", kXmlDouble, 1, &d, "<d>0.1000000000000000055511151231258</d>"},
      {"u16", kXmlUInt16, 1, &u16, "<u16>BEEF</u16>"},
      {"u32", kXmlUInt32, 1, &u32, "<u32>0F0F0002</u32>"},
      {"flag", kXmlBool, 1, &flag, "<flag>1</flag>"},
      {"byte", kXmlByte, 1, &byte, "<byte>200</byte>"},
      {"u64", kXmlUInt64, 1, &u64, "<u64>0123456789ABCDEF</u64>"},
      {"i16", kXmlInt16, 1, &i16, "<i16>-300</i16>"},
      {"text", kXmlString, 16, text, "<text>beam line</text>"},
      {"wide", kXmlWideString, 8, wide, "<wide>wide</wide>"},
      {"blob", kXmlBinary, 5, blob, "<blob>AAEC/v8=</blob>"},
  };
  // On a write, Bind returns a count of at least 0.
  for (const Case& c : cases)
    EXPECT_GE(store.Bind(false, "Sec", nullptr, c.type, c.n, const_cast<void*>(c.data), c.key), 0);
  ASSERT_TRUE(store.Save());
  const std::string xml = Slurp(path);
  for (const Case& c : cases)
    EXPECT_NE(xml.find(c.xml), std::string::npos) << c.xml << "\n" << xml;

  TDataStoreXml again(path, "Data", "Section", 0);
  ASSERT_TRUE(again.loaded());
  for (const Case& c : cases) {
    unsigned char back[64];
    // The 0xAA fill lets the check below see whether a read wrote past its n items.
    std::memset(back, 0xAA, sizeof back);
    const int got = again.Bind(true, "Sec", nullptr, c.type, c.n, back, c.key);
    EXPECT_GT(got, 0) << c.key;
    // Item count times item size; the string case is 16 chars and the blob 5 bytes.
    const std::size_t bytes = std::size_t(c.n) * std::size_t(XmlItemSize(c.type));
    EXPECT_EQ(std::memcmp(back, c.data, bytes), 0) << c.key;
    EXPECT_EQ(back[bytes], 0xAA) << c.key << ": wrote beyond its items";
  }
}

TEST(XmlStore, ArraysNameTheirChildrenWithEnoughDigits) {
  test::TempHome home;
  const std::string path = home.path() + "arrays.xml";
  TDataStoreXml store(path, "Data", "Section", 0, true);
  double nine[9], ten[10];
  for (int i = 0; i < 10; ++i)
    ten[i] = i;
  for (int i = 0; i < 9; ++i)
    nine[i] = i;
  // With nine items the indices fit in one digit: x0 to x8.
  EXPECT_EQ(store.Bind(false, "S", nullptr, kXmlDouble, 9, nine, "nine"), 9);
  // Ten items need two digits, so the children are x00 to x09 and "<x9>" must not appear.
  EXPECT_EQ(store.Bind(false, "S", nullptr, kXmlDouble, 10, ten, "ten"), 10);
  const std::string xml = store.Text();
  EXPECT_NE(xml.find("<x0>0</x0>"), std::string::npos);
  EXPECT_NE(xml.find("<x8>8</x8>"), std::string::npos);
  EXPECT_NE(xml.find("<x00>0</x00>"), std::string::npos);
  EXPECT_NE(xml.find("<x09>9</x09>"), std::string::npos);
  EXPECT_EQ(xml.find("<x9>"), std::string::npos);
}

TEST(XmlStore, ReadingIsForgiving) {
  test::TempHome home;
  const std::string path = home.path() + "hand.xml";
  std::ofstream(path)
      << "<?xml version=\"1.0\" ?>\n<Data><S>"
         "<arr><x10>10</x10><x02>2.5</x02><x12>99</x12><x1>oops</x1><y3>4</y3></arr>"
         "<flag2>2</flag2><flag1> 1</flag1><num>  42abc</num><num2> 42 "
         "</num2><short>abcdefghij</short>"
         "<bad>%%%</bad><b64>QUJD!!!</b64>"
         "</S></Data>";
  // The hand-written file puts the section as its own element S under Data.
  TDataStoreXml store(path, "Data", "Section", 0);
  ASSERT_TRUE(store.loaded());
  EXPECT_EQ(store.sections(), std::vector<std::string>{"S"});
  double arr[11];
  // Only x10 and x02 count: x12 lies past the 11 items, x1 does not parse and y3 is no array
  // child.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlDouble, 11, arr, "arr"), 2);
  EXPECT_EQ(arr[10], 10);
  EXPECT_EQ(arr[2], 2.5);
  EXPECT_EQ(arr[1], 0); // did not parse
  std::uint8_t flag = 9;
  // Any text other than 1 reads as false, yet the item still counts as read.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlBool, 1, &flag, "flag2"), 1);
  EXPECT_EQ(flag, 0); // only 1 is true
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlBool, 1, &flag, "flag1"), 1);
  EXPECT_EQ(flag, 1);
  std::int32_t num = 0;
  // Blanks around the number are allowed.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlInt32, 1, &num, "num2"), 1);
  EXPECT_EQ(num, 42);
  // A number followed by more than blanks is no number: it reads as zero and is reported.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlInt32, 1, &num, "num"), 0);
  // The unparsable number is set to 0, and the read returns 0 items.
  EXPECT_EQ(num, 0);
  char shortText[4];
  // Only three characters fit beside the terminator in a 4-char buffer, so three are counted.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlString, 4, shortText, "short"), 3);
  EXPECT_STREQ(shortText, "abc"); // always terminated within its size
  const std::int32_t fallback = 7;
  // With a fallback given, unparsable text takes its value and still counts as one item.
  EXPECT_EQ(store.Bind(true, "S", &fallback, kXmlInt32, 1, &num, "bad"), 1);
  EXPECT_EQ(num, 7);
  // A missing path returns -1 and, with no fallback, sets the value to 0.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlInt32, 1, &num, "missing|deeper"), -1);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(store.Bind(true, "Nope", nullptr, kXmlInt32, 1, &num, "num"), -1);
  unsigned char blob[8] = {};
  // The valid base64 prefix decodes to three bytes; the trailing junk is ignored.
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlBinary, 8, blob, "b64"), 3);
  EXPECT_EQ(std::memcmp(blob, "ABC", 3), 0);
  // Paths beyond the limits are refused.
  std::string deep;
  // Seventeen levels of nesting are beyond the allowed path depth.
  for (int i = 0; i < 17; ++i)
    deep += "a|";
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlInt32, 1, &num, deep), -1);
  // A write with an over-long key writes nothing and returns 0.
  EXPECT_EQ(store.Bind(false, "S", nullptr, kXmlInt32, 1, &num, std::string(300, 'a')), 0);
  // Every number that did not read, by its path and its text, for a reader that must refuse it.
  EXPECT_EQ(store.TakeUnreadable(),
            (std::vector<std::string>{"arr|x1: \"oops\"", "num: \"  42abc\"", "bad: \"%%%\""}));
  // TakeUnreadable empties the list, so a second call returns nothing.
  EXPECT_TRUE(store.TakeUnreadable().empty());
}

TEST(XmlStore, SectionsByLabelAndSpacesInNames) {
  test::TempHome home;
  const std::string path = home.path() + "labels.xml";
  // With 1 here, sections are written as Section elements that carry a Label attribute.
  TDataStoreXml store(path, "Root", "Section", 1, true);
  std::int32_t v = 3;
  // Spaces in the section and key names become underscores in the XML, while callers keep using
  // the spaced names.
  store.Bind(false, "My settings", nullptr, kXmlInt32, 1, &v, "a value|inner");
  EXPECT_NE(store.Text().find("<Section Label=\"My_settings\">"), std::string::npos)
      << store.Text();
  EXPECT_NE(store.Text().find("<a_value>"), std::string::npos);
  EXPECT_TRUE(store.SectionExists("My settings"));
  std::int32_t back = 0;
  EXPECT_EQ(store.Bind(true, "My settings", nullptr, kXmlInt32, 1, &back, "a value|inner"), 1);
  EXPECT_EQ(back, 3);
  EXPECT_TRUE(store.RemoveSection("My settings"));
  EXPECT_FALSE(store.SectionExists("My settings"));
}

TEST(XmlStore, UnparsableAndDeeplyNestedFilesDoNotLoad) {
  test::TempHome home;
  const std::string broken = home.path() + "broken.xml";
  // S is closed while x is still open, so the document does not parse.
  std::ofstream(broken) << "<Data><S><x>1</S>";
  TDataStoreXml store(broken, "Data", "Section", 0);
  EXPECT_FALSE(store.loaded());
  std::int32_t v;
  EXPECT_EQ(store.Bind(true, "S", nullptr, kXmlInt32, 1, &v, "x"), -1);
  // Opening an unparsable file through the table returns nullptr and leaves no entry.
  XmlStoreTable table;
  EXPECT_EQ(table.Open(broken), nullptr);
  EXPECT_EQ(table.size(), 0u);
  const std::string deep = home.path() + "deep.xml";
  std::ofstream out(deep);
  // 100000 unclosed nested tags must be refused rather than parsed.
  for (int i = 0; i < 100000; ++i)
    out << "<a>";
  out.close();
  TDataStoreXml deepStore(deep, "Data", "Section", 0);
  EXPECT_FALSE(deepStore.loaded());
}

TEST(XmlStore, WriteFailureAsksRetryIgnoreClose) {
  test::TempHome home;
  test::RecordingPrompter prompter;
  // A folder that does not exist yet: the write fails until it is made.
  const std::string folder = home.path() + "later/";
  const std::string path = folder + "store.xml";
  // The folder does not exist yet, so every save fails until it is made.
  TDataStoreXml store(path, "Data", "Section", 0, true);
  std::int32_t v = 1;
  store.Bind(false, "S", nullptr, kXmlInt32, 1, &v, "v");
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Ignore;
  // Ignore makes Save return false after exactly one prompt.
  EXPECT_FALSE(store.Save());
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].buttons, MessageButtons::RetryIgnoreClose);
  EXPECT_EQ(prompter.messages[0].text.rfind("Unable to write to file " + path + " ", 0), 0u)
      << prompter.messages[0].text;
  EXPECT_NE(prompter.messages[0].text.find(". Click 'Ignore' to carry on (and maybe lose data), "
                                           "'Retry' to try again, 'Close' to terminate the program "
                                           "and fix the problem"),
            std::string::npos);
  // Retry after the folder exists succeeds: the prompter makes the folder and answers Retry.
  class FixingPrompter : public test::RecordingPrompter {
  public:
    std::string make;
    // Records the prompt, makes the missing folder, then asks for a retry, which then succeeds.
    MessageAnswer Ask(const Message& m) override {
      messages.push_back(m);
      std::filesystem::create_directories(make);
      return MessageAnswer::Retry;
    }
  };
  {
    FixingPrompter fixer;
    fixer.make = folder;
    // Exactly one prompt: the first write fails, and the retry after the folder exists succeeds.
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(fixer.messages.size(), 1u);
  }
  EXPECT_NE(Slurp(path).find("<v>1</v>"), std::string::npos);
  // Close ends the program.
  test::RecordingPrompter closing;
  closing.hasAnswer = true;
  closing.answer = MessageAnswer::Close;
  // The trap turns the fatal exit after Close into a FatalCalled exception the test can catch.
  test::FatalTrap trap;
  TDataStoreXml lost(home.path() + "gone/x.xml", "Data", "Section", 0, true);
  EXPECT_THROW(lost.Save(), test::FatalCalled);
}

TEST(ParamStore, TransferThroughTheSharedTable) {
  test::TempHome home;
  XmlStoreTable table;
  const std::string path = home.path() + "settings.xml";
  std::int32_t kind = 2, limits[2] = {0, 100};
  // The callback moves both settings in the direction given by isRead, so one callback serves
  // reading and writing.
  TXmlParamStore store(table, "Data", path, [&](TXmlParamStore& s, bool isRead) {
    s.Value(isRead, "init|type", nullptr, kXmlInt32, 1, &kind);
    s.Value(isRead, "init|lim", nullptr, kXmlInt32, 2, limits);
    return true;
  });
  std::vector<std::string> progress;
  // Writing reports one progress line that names the file.
  EXPECT_TRUE(
      store.Transfer(false, {}, true, [&](const std::string& t) { progress.push_back(t); }));
  EXPECT_EQ(progress, std::vector<std::string>{"Write parameter file " + path});
  // The file is closed in the shared table once the transfer is done.
  EXPECT_EQ(table.size(), 0u); // closed after
  kind = 0;
  limits[1] = 0;
  EXPECT_TRUE(store.Transfer(true));
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(limits[1], 100);
  // Same file, but the section is named Other; reading it fails because that section was never
  // written.
  TXmlParamStore other(table, "Other", path, [](TXmlParamStore&, bool) { return true; });
  EXPECT_FALSE(other.Transfer(true)); // its section is not in the file
}

} // namespace
} // namespace pelmora

namespace pelmora {
namespace {

// Documents that would cost far more to parse than their size (the parser's quadratic check of
// attributes, its 130 bytes per element) are refused with the reason before any parsing.
TEST(XmlStore, DocumentsTooCostlyToParseAreRefused) {
  test::TempHome home;
  struct Case {
    std::string text;
    const char* why;
  } cases[] = {
      {[] {
         // 200 attributes on one element, over the 64 allowed.
         std::string t = "<Data><S ";
         for (int i = 0; i < 200; ++i)
           t += "a" + std::to_string(i) + "=\"1\" ";
         return t + "/></Data>";
       }(),
       "more than 64 attributes"},
      {[] {
         std::string t = "<Data>";
         // 2,000,001 empty tags, one over the tag limit.
         for (int i = 0; i < 2000001; ++i)
           t += "<a/>";
         return t + "</Data>";
       }(),
       "more than 2,000,000 XML tags"},
      {"<Data><S>", "XML error"},
  };
  // The same path is rewritten for each case, and problem() must give the reason.
  for (const Case& c : cases) {
    const std::string path = home.path() + "costly.xml";
    std::ofstream(path) << c.text;
    TDataStoreXml store(path, "Data", "Section", 0);
    EXPECT_FALSE(store.loaded());
    EXPECT_NE(store.problem().find(c.why), std::string::npos) << store.problem();
  }
  // Quoted text may hold what looks like markup; 64 attributes are allowed.
  std::string fine = "<Data><S ";
  // Exactly 64 attributes whose quoted values contain angle brackets must still load.
  for (int i = 0; i < 64; ++i)
    fine += "a" + std::to_string(i) + "=\"x=<y>\" ";
  std::ofstream(home.path() + "fine.xml") << fine + "/></Data>";
  TDataStoreXml store(home.path() + "fine.xml", "Data", "Section", 0);
  EXPECT_TRUE(store.loaded()) << store.problem();
}

// A parent of many children (a system's elements) is looked up in an index: what is read and
// written through it is what a search of the children finds, also after its children change.
TEST(XmlStore, ManyChildrenReadAndWriteAsFew) {
  test::TempHome home;
  const std::string path = home.path() + "many.xml";
  // Keys run from Items|k100 to Items|k139, all children of one Items parent.
  auto key = [](int i) { return "Items|k" + std::to_string(100 + i); };
  {
    TDataStoreXml store(path, "Data", "Section", 0, true);
    for (int i = 0; i < 40; ++i) {
      std::int32_t v = i;
      ASSERT_GE(store.Bind(false, "Sec", nullptr, kXmlInt32, 1, &v, key(i)), 0);
    }
    // Rewritten in place, not added again.
    std::int32_t v = -7;
    // Rewriting k105 must change its value in place; the check after saving shows only one k105
    // exists.
    ASSERT_GE(store.Bind(false, "Sec", nullptr, kXmlInt32, 1, &v, key(5)), 0);
    // An array of many values under one of them, written twice.
    double values[30];
    // k120 gets an array child written twice; only the second round's values should remain.
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < 30; ++i)
        values[i] = 10 * round + i;
      ASSERT_GE(store.Bind(false, "Sec", nullptr, kXmlDouble, 30, values, "Items|k120|arr"), 0);
    }
    ASSERT_TRUE(store.Save());
  }
  // The second of two children of one name is never found, as the first is.
  std::string xml = Slurp(path);
  // Searching again after the first k105 finds nothing, so the rewrite did not add a second copy.
  EXPECT_EQ(xml.find("<k105>", xml.find("<k105>") + 1), std::string::npos) << xml;
  // A second k103 holding 99 is put before the closing tag; reads must still take the first one.
  xml.replace(xml.find("</Items>"), 0, "<k103>99</k103>\n");
  std::ofstream(path, std::ios::binary) << xml;

  TDataStoreXml store(path, "Data", "Section", 0);
  ASSERT_TRUE(store.loaded()) << store.problem();
  for (int i = 0; i < 40; ++i) {
    std::int32_t v = 1000;
    // Index 20 is k120, which now holds the array, not a single number.
    if (i == 20) continue; // holds the array
    EXPECT_EQ(store.Bind(true, "Sec", nullptr, kXmlInt32, 1, &v, key(i)), 1) << i;
    EXPECT_EQ(v, i == 5 ? -7 : i) << i;
  }
  double values[30] = {};
  EXPECT_EQ(store.Bind(true, "Sec", nullptr, kXmlDouble, 30, values, "Items|k120|arr"), 30);
  // The second round wrote 10 * 1 + 29 = 39 at index 29.
  EXPECT_EQ(values[29], 39);
  std::int32_t missing = 0;
  EXPECT_EQ(store.Bind(true, "Sec", nullptr, kXmlInt32, 1, &missing, "Items|k999"), -1);
  // The whole parent rewritten: its children go, and new ones are found.
  std::int32_t v = 3;
  // Writing a single value to Items replaces all of its children.
  ASSERT_GE(store.Bind(false, "Sec", nullptr, kXmlInt32, 1, &v, "Items"), 0);
  // After the parent is rewritten, the old child is gone and the read returns -1.
  EXPECT_EQ(store.Bind(true, "Sec", nullptr, kXmlInt32, 1, &missing, key(3)), -1);
  v = 42;
  ASSERT_GE(store.Bind(false, "Sec", nullptr, kXmlInt32, 1, &v, key(3)), 0);
  EXPECT_EQ(store.Bind(true, "Sec", nullptr, kXmlInt32, 1, &missing, key(3)), 1);
  EXPECT_EQ(missing, 42);
}

} // namespace
} // namespace pelmora
