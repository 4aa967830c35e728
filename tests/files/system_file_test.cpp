/*
 * Tests that a TSystem survives saving to XML and loading back field by field, and that the XML
 * text uses the expected keys and zero-padded child names. Each test builds a system, saves it
 * with SaveSystem, and often edits the saved text before calling LoadSystem, so that one bad value
 * or one missing part can be checked against the error text LoadSystem returns. Legacy binary
 * files are built in memory with ByteWriter and the record writers, then cut short or loaded whole
 * to check conversion and what a partial load keeps. The backup pair is checked the same way.
 */
#include "files/records.h"
#include "files/system_file.h"
#include "model/builders.h"
#include "model/nucmass.h"
#include "model/system.h"
#include "problems/legacy_file.h"
#include "support/support.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace pelmora {
namespace {

// Reads the whole file as raw bytes; a missing file gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes text in binary mode so that the edited XML and the binary legacy bytes reach the file
// unchanged.
void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Returns whatever AddElement returns, so callers can add a temporary unique_ptr in one line.
int Add(TSystem& s, std::unique_ptr<TElement> e) {
  return s.AddElement(e);
}

// Source, slit, a quadrupole with a rolled, misaligned placement, a link block, a screen, and
// both histories.
void Build(TSystem& s) {
  // The filename is stored inside the file; the load tests expect this path back, not the path the
  // file was saved to.
  s.SetDescription("Round-trip system");
  s.SetFilename("/tmp/rt.pvsx");
  Add(s, MakeSource(4, 2, 1, 2.0, 10, 20, 0.5, 0.25));
  Add(s, MakeSlit(0.2, 25, 30, 1));
  auto q = MakeMultipole(1.0, 2, 0, 6.5, 0.35, 0.05, 0.03);
  q->axialRot = 12.5;
  q->deltaP[0] = 3;
  q->deltaP[2] = -1;
  q->deltaR[1] = 0.7;
  q->sys.dExc = 0.01;
  std::strcpy(q->sys.SysDescr, "Q1");
  q->Multipole(0)->effl = 0.1;
  Add(s, std::move(q));
  auto link = std::make_unique<TElement>();
  link->SetKind(kKindLink);
  link->SetLinkTerm(0, {7, 3, 3, 1.5});
  link->data.v[10] = 0.35;
  Add(s, std::move(link));
  Add(s, MakeScreen(3.0));
  OptimRun o;
  std::strcpy(o.descr, "spot size");
  o.goal = 2;
  o.screenNo = 5;
  o.target[1] = 0.5;
  o.params[0] = {7, 3, 3, 0, 0.35};
  o.diam = 10;
  s.HistoryPush(o);
  GenFitRun g;
  std::strcpy(g.descr, "aberrations");
  g.nVar = 1;
  g.var[0].pas = {41, 1, 1, 0, 0};
  g.var[0].nRays = (3 << 16) | 5;
  g.var[0].range = 0.2;
  g.initVal[3] = 4;
  g.screenNo = 5;
  s.HistoryPush(g);
}

// Both systems share one mass table, so strengths computed after loading can be compared with the
// original's.
TEST(SystemFile, SaveAndLoadKeepEveryField) {
  test::TempHome home;
  const TNucMass table;
  TSystem s(&table);
  Build(s);
  // Run before saving so the original holds the strengths the loaded copy is compared against
  // below.
  s.RefreshExcitations();
  const std::string path = home.path() + "rt.pvsx";
  ASSERT_TRUE(SaveSystem(s, path));
  TSystem back(&table);
  std::string error;
  ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
  EXPECT_EQ(back.Description(), "Round-trip system");
  EXPECT_EQ(back.Filename(), "/tmp/rt.pvsx");
  // Elements are compared by index, so they must come back in saved order.
  ASSERT_EQ(back.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    const TElement& a = *back.ElementAt(i);
    const TElement& b = *s.ElementAt(i);
    EXPECT_EQ(a.ElementName(), b.ElementName());
    EXPECT_EQ(a.cen, b.cen);
    EXPECT_EQ(a.axialRot, b.axialRot);
    EXPECT_EQ(std::memcmp(a.deltaP, b.deltaP, sizeof a.deltaP), 0);
    EXPECT_EQ(std::memcmp(a.deltaR, b.deltaR, sizeof a.deltaR), 0);
    // The streamed index names the failing element when one data block differs.
    EXPECT_EQ(std::memcmp(a.data.v, b.data.v, sizeof a.data.v), 0) << i;
    EXPECT_EQ(a.sys.exc, b.sys.exc);
    EXPECT_EQ(a.sys.dExc, b.sys.dExc);
    EXPECT_STREQ(a.sys.SysDescr, b.sys.SysDescr);
    EXPECT_EQ(a.data.Radius, b.data.Radius);
    EXPECT_EQ(a.MultipoleCount(), b.MultipoleCount());
  }
  // Index 2 is the quadrupole built with one component whose effl was set to 0.1.
  const TMultipole& m = *back.ElementAt(2)->Multipole(0);
  EXPECT_EQ(m.version, TMultipole::kVersion);
  EXPECT_EQ(m.effl, 0.1);
  EXPECT_TRUE(m.symm);
  EXPECT_EQ(std::memcmp(m.ffCoeff, s.ElementAt(2)->Multipole(0)->ffCoeff, sizeof m.ffCoeff), 0);
  LinkTerm t;
  ASSERT_TRUE(back.ElementAt(3)->GetLinkTerm(0, t));
  EXPECT_EQ(t.code, 7);
  EXPECT_EQ(t.target, 3);
  EXPECT_EQ(t.value, 1.5);
  // Strengths follow the source after loading.
  EXPECT_GT(back.ElementAt(2)->Strength(), 0);
  EXPECT_DOUBLE_EQ(back.ElementAt(2)->Strength(), s.ElementAt(2)->Strength());
  ASSERT_EQ(back.optimHistory.size(), 1u);
  EXPECT_STREQ(back.optimHistory[0].descr, "spot size");
  EXPECT_EQ(back.optimHistory[0].params[0].code, 7);
  EXPECT_EQ(back.optimHistory[0].target[1], 0.5);
  EXPECT_EQ(back.optimHistory[0].diam, 10);
  ASSERT_EQ(back.fitHistory.size(), 1u);
  // The packed value (3 << 16) | 5 = 196613 must come back whole, not split or truncated.
  EXPECT_EQ(back.fitHistory[0].var[0].nRays, (3 << 16) | 5);
  EXPECT_EQ(back.fitHistory[0].var[0].pas.code, 41);
  EXPECT_EQ(back.fitHistory[0].initVal[3], 4);
  EXPECT_EQ(back.fitHistory[0].screenNo, 5);
}

// Checks the raw text for keys, so a renamed tag shows up here even if loading still works.
TEST(SystemFile, KeysAndChildNamesAsWritten) {
  test::TempHome home;
  TSystem s;
  Build(s);
  const std::string path = home.path() + "keys.pvsx";
  ASSERT_TRUE(SaveSystem(s, path));
  const std::string xml = Slurp(path);
  for (const char* key : {"<?xml version=\"1.0\" ?>",
                          "<Data>",
                          "<Pelmora>",
                          "<Descr>Round-trip system</Descr>",
                          "<nElements>5</nElements>",
                          "<Elements>",
                          "<el000>",
                          "<el004>",
                          "<Data>",
                          "<Sys>",
                          "<version>252641281</version>",
                          "<ElType>2</ElType>",
                          "<ElMask>4</ElMask>",
                          "<x23>",
                          "<MPoles>",
                          "<mp000>",
                          "<version>0F0F0002</version>",
                          "<x13>",
                          "<symm>1</symm>",
                          "<seq>3</seq>",
                          "<SysDescr>Q1</SysDescr>",
                          "<axialRot>12.5</axialRot>",
                          "<MRU>",
                          "<optim>",
                          "<nMRU>1</nMRU>",
                          "<x00>",
                          "<params>",
                          "<p09>",
                          "<index>",
                          "<genfit>",
                          "<var>",
                          "<v00>",
                          "<pas>",
                          "<initVal>",
                          "<x09>",
                          "<descr>spot size</descr>"}) {
    // The key is streamed so a failure names the missing tag.
    EXPECT_NE(xml.find(key), std::string::npos) << key;
  }
  // Element children carry three digits (el000 to el004), so the short form must not appear.
  EXPECT_EQ(xml.find("<el5>"), std::string::npos);
}

// Editing the saved text shows how LoadSystem treats counts that claim more than the file holds.
TEST(SystemFile, MissingComponentsReadAsZeroAndMissingElementsStopTheLoad) {
  test::TempHome home;
  TSystem s;
  Build(s);
  const std::string path = home.path() + "edit.pvsx";
  ASSERT_TRUE(SaveSystem(s, path));
  std::string xml = Slurp(path);
  // Claim a second component for the quadrupole.
  const std::size_t nmp = xml.find("<nMP>1</nMP>");
  ASSERT_NE(nmp, std::string::npos);
  // 12 is the length of "<nMP>1</nMP>"; below, 24 is the length of "<nElements>5</nElements>", so
  // each replace swaps exactly the old tag.
  xml.replace(nmp, 12, "<nMP>2</nMP>");
  Spit(path, xml);
  TSystem back;
  ASSERT_TRUE(LoadSystem(back, path));
  // The extra component has no XML of its own, yet loads with order and amplitude 0.
  ASSERT_EQ(back.ElementAt(2)->MultipoleCount(), 2);
  EXPECT_EQ(back.ElementAt(2)->Multipole(1)->order, 0);
  EXPECT_EQ(back.ElementAt(2)->Multipole(1)->ampl, 0);
  // Claim six elements: the sixth is missing.
  xml.replace(xml.find("<nElements>5</nElements>"), 24, "<nElements>6</nElements>");
  Spit(path, xml);
  std::string error;
  // The same TSystem is reused, so the next check shows a failed element read keeps what came
  // before it.
  EXPECT_FALSE(LoadSystem(back, path, &error));
  EXPECT_NE(error.find("element 6 of 6 is missing"), std::string::npos) << error;
  EXPECT_EQ(back.Count(), 5); // the elements read before it stay
}

// What cannot be read says why; a legacy file that holds no element holds no system.
TEST(SystemFile, FilesThatCannotBeReadSayWhy) {
  // A missing path and a folder each give their own message, with the file name as prefix.
  test::TempHome home;
  TSystem s;
  std::string error;
  EXPECT_FALSE(LoadSystem(s, home.path() + "missing.pvsx", &error));
  EXPECT_NE(error.find("missing.pvsx: "), std::string::npos) << error;
  EXPECT_FALSE(LoadSystem(s, home.path(), &error));
  EXPECT_NE(error.find("it is a folder, not a file"), std::string::npos) << error;
  // 0 and -1 are both counts that hold no system and must be refused with the same message.
  for (std::int32_t count : {0, -1}) {
    std::string bytes(512, '\0');
    // Four bytes of the count, in host byte order, placed after 512 zero bytes and followed by 64
    // more.
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    bytes.append(64, '\0');
    Spit(home.path() + "empty.pvs", bytes);
    EXPECT_FALSE(LoadSystem(s, home.path() + "empty.pvs", &error)) << count;
    EXPECT_NE(error.find("elements: it holds no system"), std::string::npos) << error;
  }
}

// Each case corrupts one value in a good saved file and checks that the load fails with a message
// naming the element and the field.
TEST(SystemFile, HostileXmlIsRefusedWithAMessage) {
  test::TempHome home;
  TSystem s;
  Build(s);
  const std::string path = home.path() + "bad.pvsx";
  ASSERT_TRUE(SaveSystem(s, path));
  const std::string good = Slurp(path);
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
      {"<nElements>5</nElements>", "<nElements>2000000000</nElements>", "at most 4096"},
      {"<nElements>5</nElements>", "<nElements>-3</nElements>", "-3 elements"},
      {"<nMP>1</nMP>", "<nMP>100000</nMP>", "component count 100000"},
      {"<ElType>2</ElType>", "<ElType>9</ElType>", "element kind 9"},
      {"<Order>2</Order>", "<Order>0</Order>", "multipole order 0"},
      {"<order>2</order>", "<order>7</order>", "component 1 has order 7"},
      {"<seq>3</seq>", "<seq>2</seq>", "not a unique positive number"},
      {"<seq>3</seq>", "<seq>0</seq>", "not a unique positive number"},
      {"<seq>3</seq>", "<seq>-4</seq>", "not a unique positive number"},
      {"<ElType>1</ElType>", "<ElType>0</ElType>", "second source"},
      {"<nElements>5</nElements>", "", "element count is missing"},
      {"<Radius>6.5</Radius>", "<Radius>nan</Radius>",
       "element 3 (Q1): Radius is not a finite number"},
      {"<cen>1</cen>", "<cen>-inf</cen>", "element 3 (Q1): cen is not a finite number"},
      {"<x03>10</x03>", "<x03>1e999</x03>", "element 1 (SOU1): v[3] is not a finite number"},
      // Text that is no number reads as 0: refused, never taken for a value.
      {"<Radius>6.5</Radius>", "<Radius>abc</Radius>",
       "element 3 (Q1): Radius is not a number (\"abc\")"},
      {"<Radius>6.5</Radius>", "<Radius>6.5mm</Radius>",
       "element 3 (Q1): Radius is not a number (\"6.5mm\")"},
      {"<Radius>6.5</Radius>", "<Radius></Radius>",
       "element 3 (Q1): Radius is not a number (\"\")"},
      {"<x03>10</x03>", "<x03>ten</x03>", "element 1 (SOU1): v[3] is not a number (\"ten\")"},
      {"<effl>0.1000000000000000055511151231258</effl>", "<effl>0,1</effl>",
       "element 3 (Q1): component 1: effl is not a number (\"0,1\")"},
      {"<seq>3</seq>", "<seq>three</seq>", "element 3 (Q1): seq is not a number (\"three\")"},
      {"<goal>2</goal>", "<goal>x</goal>", "optimiser set-up 1: goal is not a number (\"x\")"},
      // Values that cannot be.
      {"<Radius>6.5</Radius>", "<Radius>-6.5</Radius>",
       "element 3 (Q1): Radius is -6.5 mm: the design radius must be above 0 mm"},
      {"<x09>2</x09>", "<x09>-3</x09>",
       "element 1 (SOU1): v[9] is -3 MeV: the source energy E0 must be above 0 MeV"},
      {"<x02>1</x02>", "<x02>0</x02>",
       "element 1 (SOU1): v[2] is 0: the charge state Q must not be 0"},
      {"<DesignLength>0.1000000000000000055511151231258</DesignLength>",
       "<DesignLength>-0.1</DesignLength>",
       "element 3 (Q1): DesignLength is -0.1 m: the design length of a lens must be above 0 m"},
  };
  // Each case starts from a fresh copy of the good text, so only one edit is present at a time.
  for (const Case& c : cases) {
    std::string xml = good;
    // find takes the first match, so a tag repeated in several elements is edited only in the
    // first.
    const std::size_t at = xml.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from;
    xml.replace(at, std::strlen(c.from), c.to);
    Spit(path, xml);
    TSystem back;
    std::string error;
    EXPECT_FALSE(LoadSystem(back, path, &error)) << c.to;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.to << ": " << error;
  }
  // Negative ions and negative excitations are valid.
  {
    std::string xml = good;
    // 12 is the length of "<x02>1</x02>"; the charge state becomes -1, which must load.
    xml.replace(xml.find("<x02>1</x02>"), 12, "<x02>-1</x02>");
    Spit(path, xml);
    TSystem back;
    std::string error;
    ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
    EXPECT_EQ(back.SourceValue(2), -1);
    // A negative excitation must also survive a save and load round trip.
    back.ElementByNumber(3)->SetExcitation(-0.35, back.SourceBeam());
    ASSERT_TRUE(SaveSystem(back, path));
    ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
    EXPECT_EQ(back.ElementByNumber(3)->Excitation(), -0.35);
  }
  // A file that is no system at all leaves the current system alone.
  Spit(path, "<not xml");
  // kept already holds five elements, so the count after each failed load shows nothing was
  // replaced.
  TSystem kept;
  Build(kept);
  EXPECT_FALSE(LoadSystem(kept, path));
  EXPECT_EQ(kept.Count(), 5);
  EXPECT_FALSE(LoadSystem(kept, home.path() + "missing.pvsx"));
  EXPECT_EQ(kept.Count(), 5);
}

TEST(SystemFile, LinkBlocksThatFeedThemselvesAreRefused) {
  // A block that sets its own value, or two that set each other, would move the system on every
  // ray. A chain without a cycle loads.
  test::TempHome home;
  // Each case builds source, slit, quadrupole, link, screen, link, so the link blocks are numbers
  // 4 and 6.
  const std::string path = home.path() + "links.pvsx";
  struct Case {
    LinkTerm first, second; // the terms of blocks 4 and 6
    const char* cycle;      // empty: loads
  } cases[] = {
      {{11, 4, 3, 2.0}, {7, 3, 5, 1.0}, "link cycle: LNK4 -> LNK4"},
      {{11, 6, 5, 0.0}, {11, 4, 5, 0.0}, "link cycle: LNK4 -> LNK6 -> LNK4"},
      {{67, 6, 5, 0.0}, {12, 4, 5, 0.0}, "link cycle: LNK4 -> LNK6 -> LNK4"},
      {{11, 6, 3, 2.0}, {7, 3, 5, 1.0}, ""},
  };
  for (const Case& c : cases) {
    TSystem s;
    Add(s, MakeSource(1, 1, 1, 3.0));
    Add(s, MakeSlit(0.2, 25, 30));
    Add(s, MakeMultipole(1.0, 2, 0, 5, 0.3, 0.05, 0.03));
    for (const LinkTerm& term : {c.first, c.second}) {
      auto link = std::make_unique<TElement>();
      link->SetKind(kKindLink);
      link->SetLinkTerm(0, term);
      Add(s, std::move(link));
      // The screen is added right after the first link block, which pushes the second one to
      // number 6.
      if (s.Count() == 4) Add(s, MakeScreen(3.0));
    }
    ASSERT_EQ(s.ElementByNumber(6)->KindBit(), kMaskLink);
    ASSERT_TRUE(SaveSystem(s, path));
    TSystem back;
    std::string error;
    // LoadSystem succeeds only in the case whose expected cycle text is empty.
    EXPECT_EQ(LoadSystem(back, path, &error), c.cycle[0] == '\0') << error;
    EXPECT_EQ(error.find(c.cycle) != std::string::npos, true) << error;
    // substr(12) drops the 12-character prefix "link cycle: ", so FindLinkCycle on the unsaved
    // system must give just the chain.
    EXPECT_EQ(FindLinkCycle(s), c.cycle[0] ? std::string(c.cycle).substr(12) : std::string());
  }
}

TEST(SystemFile, GapsLeftByDeletedElementsSurviveSaving) {
  test::TempHome home;
  TSystem s;
  Build(s);
  // Deleting number 2 leaves 1, 3, 4 and 5, and loading must keep that gap rather than renumber.
  s.DeleteElement(s.ElementByNumber(2));
  const std::string path = home.path() + "gap.pvsx";
  ASSERT_TRUE(SaveSystem(s, path));
  TSystem back;
  std::string error;
  ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
  EXPECT_EQ(back.Count(), 4);
  EXPECT_EQ(back.ElementByNumber(2), nullptr);
  // The highest number stays 5 although only four elements remain.
  EXPECT_EQ(back.MaxNumber(), 5);
}

TEST(SystemFile, SavingReplacesAnUnparsableFileAndReportsFailures) {
  test::TempHome home;
  TSystem s;
  Build(s);
  const std::string path = home.path() + "over.pvsx";
  // Garbage at the target path must not stop SaveSystem from writing over it.
  Spit(path, "this is not XML <<<");
  ASSERT_TRUE(SaveSystem(s, path));
  TSystem back;
  EXPECT_TRUE(LoadSystem(back, path));
  // While it lives, this prompter answers Ignore to the write-failure question the failed save
  // raises.
  test::RecordingPrompter prompter;
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Ignore;
  std::string error;
  // The folder does not exist, so the save fails, asks once and still returns an error text.
  EXPECT_FALSE(SaveSystem(s, home.path() + "no/such/folder/x.pvsx", &error));
  EXPECT_EQ(prompter.messages.size(), 1u);
  EXPECT_FALSE(error.empty());
}

// A legacy binary system file: header, elements as design + component + system records (one
// element in the oldest layouts), both history blocks and the old plot style.
std::string LegacyFile(TSystem& s, bool countWord) {
  // Writes the header and the elements of s in the legacy binary layout under the name old.pvs.
  ByteWriter w;
  test::WriteLegacyElements(w, s, "old.pvs", 1); // the slit's system record in the legacy layout
  // The current optimiser set-up comes first; the loader skips it, so it never shows up in the
  // history.
  OptimRun current;
  std::strcpy(current.descr, "current, skipped");
  WriteOptimRun(w, current);
  // With the count word, three runs follow; the middle one keeps an empty description so the
  // loader drops it, leaving two.
  if (countWord) {
    w.U32(0x0F0F0003);
    for (int i = 0; i < 3; ++i) {
      OptimRun r;
      if (i != 1) std::snprintf(r.descr, sizeof r.descr, "entry %d", i);
      WriteOptimRun(w, r);
    }
  } else {
    // Without the count word, ten runs follow, each with a description, and all ten are kept.
    for (int i = 0; i < 10; ++i) {
      OptimRun r;
      std::snprintf(r.descr, sizeof r.descr, "old %d", i);
      WriteOptimRun(w, r);
    }
  }
  // A default GenFitRun comes first, then the count word and one named fit run, which becomes the
  // single fit history entry.
  WriteGenFitRun(w, GenFitRun());
  w.U32(0x0F0F0001);
  GenFitRun g;
  std::strcpy(g.descr, "fit");
  WriteGenFitRun(w, g);
  // A colour differs from the default so the test can see that the file's plot style is not taken.
  RayPlotConfig odd;
  odd.colours[0] = 0x123456;
  WriteRayPlotConfig(w, odd);
  return std::string(w.bytes().begin(), w.bytes().end());
}

TEST(SystemFile, LegacyBinaryFilesOfBothHistoryForms) {
  test::TempHome home;
  const TNucMass table;
  TSystem s(&table);
  Build(s);
  const std::string path = home.path() + "old.pvs";
  Spit(path, LegacyFile(s, true));
  TSystem back(&table);
  // Set beforehand, so a value of 0 after loading shows the style was reset rather than left
  // alone.
  back.plotStyle.colours[0] = 0xABCDEF;
  std::string error;
  ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
  ASSERT_EQ(back.Count(), 5);
  EXPECT_EQ(back.Filename(), "old.pvs");
  // The slit was written with its system record in the legacy layout, and it comes back with the
  // version shown.
  EXPECT_EQ(back.ElementAt(1)->sys.version, 0x0F0F0000u); // converted
  EXPECT_EQ(back.ElementAt(1)->Number(), 2);
  EXPECT_EQ(back.ElementAt(1)->cen, 0.2);
  EXPECT_EQ(back.ElementAt(2)->axialRot, 12.5);
  EXPECT_GT(back.ElementAt(2)->Strength(), 0);
  ASSERT_EQ(back.optimHistory.size(), 2u); // the empty entry is dropped
  EXPECT_STREQ(back.optimHistory[1].descr, "entry 2");
  ASSERT_EQ(back.fitHistory.size(), 1u);
  EXPECT_EQ(back.plotStyle.colours[0], 0u); // reset to the defaults, not the file's
  // The roll read from a legacy file survives a round trip through XML.
  const std::string xml = home.path() + "new.pvsx";
  ASSERT_TRUE(SaveSystem(back, xml));
  TSystem again(&table);
  ASSERT_TRUE(LoadSystem(again, xml));
  EXPECT_EQ(again.ElementAt(2)->axialRot, 12.5);

  // The same back is reloaded from the form without the count word; the history must then hold ten
  // entries.
  Spit(path, LegacyFile(s, false));
  ASSERT_TRUE(LoadSystem(back, path, &error)) << error;
  EXPECT_EQ(back.optimHistory.size(), 10u);
  EXPECT_STREQ(back.optimHistory[9].descr, "old 9");
}

TEST(SystemFile, TruncatedLegacyFilesKeepWhatWasRead) {
  test::TempHome home;
  TSystem s;
  Build(s);
  // Each cut below is a prefix of the same complete legacy file.
  const std::string full = LegacyFile(s, true);
  const std::string path = home.path() + "cut.pvs";
  // Cut inside the third element (source and slit complete: 516 + 2 x (760 + 152) bytes).
  Spit(path, full.substr(0, 516 + 2 * (760 + 152) + 300));
  TSystem back;
  std::string error;
  // The source and slit read before the cut stay in back and the error names element 3.
  EXPECT_FALSE(LoadSystem(back, path, &error));
  EXPECT_EQ(back.Count(), 2);
  EXPECT_NE(error.find("element 3"), std::string::npos) << error;
  // Cut inside the last fit record: the records stop at the short read, the load stands.
  Spit(path, full.substr(0, full.size() - 80 - 500));
  // A cut in the last fit record is tolerated: the load succeeds with an empty fit history.
  EXPECT_TRUE(LoadSystem(back, path, &error)) << error;
  EXPECT_TRUE(back.fitHistory.empty());
  // Cut inside the fit block's current set-up: the load fails, the elements stay.
  Spit(path, full.substr(0, full.size() - 80 - 832 - 4 - 100));
  EXPECT_FALSE(LoadSystem(back, path, &error));
  EXPECT_EQ(back.Count(), 5);
  // Too short for the header: nothing changes.
  Spit(path, std::string(100, '\x01'));
  EXPECT_FALSE(LoadSystem(back, path, &error));
  EXPECT_EQ(back.Count(), 5);
}

TEST(SystemFile, BackupPair) {
  test::TempHome home;
  TSystem s;
  Build(s);
  TSystem back;
  // With neither backup in the folder there is nothing to load.
  EXPECT_FALSE(LoadSystemBackup(back, home.path()));
  Spit(home.path() + kLegacyBackupFile, LegacyFile(s, true));
  ASSERT_TRUE(LoadSystemBackup(back, home.path()));
  EXPECT_EQ(back.Filename(), "old.pvs");
  ASSERT_TRUE(SaveSystemBackup(s, home.path()));
  // With both the legacy and the XML backup present, the XML one is loaded, as its filename shows.
  ASSERT_TRUE(LoadSystemBackup(back, home.path())); // the XML backup wins
  EXPECT_EQ(back.Filename(), "/tmp/rt.pvsx");
}

} // namespace
} // namespace pelmora
