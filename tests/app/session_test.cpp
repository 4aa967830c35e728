/*
 * Tests the Session against a temporary home folder: first start, the system backup and how it is
 * restored or set aside, opening and saving systems, command dispatch and its error messages,
 * actions registered by tag, scripts, single rays, ray-set traces and principal planes. Every test
 * reads console output from the fixture's Log, which the TpmTTY echoes each line into. Start is
 * called first in every test, since folders, backup path and examples exist only after it.
 */
#include "app/console.h"
#include "app/session.h"
#include "files/system_file.h"
#include "model/builders.h"
#include "model/system.h"
#include "screens/collector.h"
#include "support/support.h"
#include "tracing/optics.h"
#include "tracing/run.h"
#include "util/folders.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace pelmora {
namespace {

// Members are built in declaration order, so the temporary home exists before the session and is
// destroyed after it.
class SessionTest : public ::testing::Test {
protected:
  // The echo is connected before the Session is built, so every line the session prints, including
  // Start's banner, reaches the log.
  void SetUp() override {
    tty.SetEcho(&log);
    session = std::make_unique<Session>(tty);
  }
  // Keeps every echoed line in order, so tests can index output by count, without the console's
  // 32-line limit.
  struct Log : ConsoleSink {
    void AddLine(const std::string& t) override { lines.push_back(t); }
    std::vector<std::string> lines;
  };
  // Depends on folders(), so it is meaningful only after Start has filled them.
  std::string Backup() { return session->folders().userData + kBackupFile; }

  test::TempHome home;
  TpmTTY tty;
  Log log;
  std::unique_ptr<Session> session;
};

// With no backup yet, Start creates the five folders, copies the examples into documents, leaves
// the system empty, prints the banner first and writes Parameters.prBin.
TEST_F(SessionTest, FirstStartOnACleanMachine) {
  ASSERT_TRUE(session->Start());
  const Folders& f = session->folders();
  EXPECT_EQ(f.userData, home.path() + "data/");
  EXPECT_EQ(f.documents, home.path() + "docs/");
  for (const std::string& d : {f.profile, f.sharedData, f.userData, f.sharedDocuments, f.documents})
    EXPECT_TRUE(fs::is_directory(d)) << d;
  EXPECT_TRUE(fs::exists(f.documents + "Examples/MicroprobeTriplet.pvsx"));
  EXPECT_EQ(session->system().Count(), 0); // no backup yet
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines[0], ">>> Pelmora <<<");
  EXPECT_GT(session->dictionary().entries().size(), 30u);
  EXPECT_TRUE(fs::exists(f.userData + "Parameters.prBin"));
}

// The user's edited copy in documents survives a second Start, while the backup saved by the first
// session brings back its nine elements.
TEST_F(SessionTest, ExamplesEditedByTheUserSurviveAndTheBackupIsRestored) {
  ASSERT_TRUE(session->Start());
  const std::string example = session->folders().documents + "Examples/MicroprobeTriplet.pvsx";
  std::ofstream(example) << "edited";
  ASSERT_TRUE(LoadSystem(session->system(),
                         session->folders().program + "Examples/MicroprobeTriplet.pvsx"));
  ASSERT_TRUE(session->SaveBackup());
  TpmTTY other;
  Session second(other);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.system().Count(), 9);
  std::ifstream in(example);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "edited");
}

// A truncated backup must load nothing, be renamed with ".unreadable", and be reported once
// through the prompter with the same text as backupProblem().
TEST_F(SessionTest, AnUnreadableBackupIsKeptAsideAndTheUserTold) {
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(LoadSystem(session->system(),
                         session->folders().program + "Examples/MicroprobeTriplet.pvsx"));
  ASSERT_TRUE(session->SaveBackup());
  // Damage the backup: its text ends in the middle of an element.
  const std::string text = [&] {
    std::ifstream in(Backup());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  // Halving the text cuts it inside an element, so the load has to fail rather than keep the
  // elements read before the cut.
  std::ofstream(Backup(), std::ios::trunc) << text.substr(0, text.size() / 2);
  test::RecordingPrompter prompter;
  TpmTTY other;
  Session second(other);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.system().Count(), 0); // nothing half read
  EXPECT_NE(second.backupProblem().find("could not be read"), std::string::npos)
      << second.backupProblem();
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, second.backupProblem());
  // The damaged file is kept beside, and a later save does not touch it.
  EXPECT_FALSE(fs::exists(Backup()));
  EXPECT_TRUE(fs::exists(Backup() + ".unreadable"));
  EXPECT_EQ(fs::file_size(Backup() + ".unreadable"), text.size() / 2);
  // Saving writes a fresh backup under the normal name; the size check shows the set-aside file is
  // left as it was.
  ASSERT_TRUE(second.SaveBackup());
  EXPECT_EQ(fs::file_size(Backup() + ".unreadable"), text.size() / 2);
  // A third start reads the new backup and says nothing.
  TpmTTY third;
  Session again(third);
  ASSERT_TRUE(again.Start());
  EXPECT_TRUE(again.backupProblem().empty());
  EXPECT_EQ(prompter.messages.size(), 1u);
}

// A plain file named "data" blocks the folder; Start still succeeds and only userData is left
// empty.
TEST_F(SessionTest, AUserDataFolderThatCannotBeMadeLeavesOnlyItsRoleEmpty) {
  std::ofstream(home.path() + "data") << "in the way";
  test::RecordingPrompter prompter;
  EXPECT_TRUE(session->Start());
  EXPECT_TRUE(session->folders().userData.empty());
  EXPECT_EQ(session->folders().documents, home.path() + "docs/"); // not shifted into the empty role
  EXPECT_NE(prompter.Texts().find("Problem creating system folders. Check privileges?"),
            std::string::npos);
  // With no userData folder there is no backup path, so the save fails.
  EXPECT_FALSE(session->SaveBackup()); // nowhere to save: nothing written elsewhere
  EXPECT_TRUE(fs::exists(home.path() + "docs/Examples/MicroprobeTriplet.pvsx"));
}

// A failed open fills why and leaves the system unchanged; a successful one is unmodified, logged,
// and copied to the backup.
TEST_F(SessionTest, OpenAndSaveAs) {
  ASSERT_TRUE(session->Start());
  std::string why;
  EXPECT_FALSE(session->OpenSystem(home.path() + "missing.pvsx", &why));
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(session->system().Count(), 0); // as it was
  ASSERT_TRUE(
      session->OpenSystem(session->folders().program + "Examples/MicroprobeTriplet.pvsx", &why))
      << why;
  EXPECT_EQ(session->system().Count(), 9);
  EXPECT_FALSE(session->Modified());
  EXPECT_EQ(log.lines.back(),
            "System loaded from " + session->folders().program + "Examples/MicroprobeTriplet.pvsx");
  TSystem backup; // the backup follows the opened system
  ASSERT_TRUE(LoadSystem(backup, Backup()));
  EXPECT_EQ(backup.Count(), 9);
  const std::string copy = home.path() + "copy.pvsx";
  ASSERT_TRUE(session->SaveSystemAs(copy, &why)) << why;
  EXPECT_EQ(session->system().Filename(), copy);
  test::RecordingPrompter prompter; // the store's Retry / Ignore / Close: Ignore
  prompter.hasAnswer = true;
  prompter.answer = MessageAnswer::Ignore;
  // With the prompter answering Ignore, the save into a missing folder fails and the remembered
  // filename stays the earlier copy.
  EXPECT_FALSE(session->SaveSystemAs(home.path() + "no/such/folder/x.pvsx", &why));
  EXPECT_EQ(session->system().Filename(), copy); // unchanged by the failed save
}

TEST_F(SessionTest, DispatchMessages) {
  // Both branches give an empty string, so Start receives an empty path.
  ASSERT_TRUE(session->Start(session->folders().program.empty() ? std::string() : std::string()));
  ASSERT_TRUE(LoadSystem(session->system(),
                         session->folders().program + "Examples/MicroprobeTriplet.pvsx"));
  // An empty expected message means the command was accepted; "btip5=0.31" is the only case that
  // sets a value, so the failing cases after it must leave 0.31 in place.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", ""},
      {"   ", "? Ambiguous command"}, // an empty word matches every entry
      {"qqq", "? Unrecognised command"},
      {"e", "? Ambiguous command"},
      {"btip5+", "? Command incomplete"},
      {"btip5=0.31", ""},
      {"btip99=1", "? Element 99 is outside the system (elements 1 to 9)"},
      {"btip5,12*2", "? Elements 5 to 12 reach outside the system (elements 1 to 9)"},
      {"btip2=1", "? BTIP not defined for SL2"},
      {"k5,8*1.1", "? K not defined for TUBE7"},
      {"k*1.1", "? K not defined for SOU1"},
      {"btip5=0,2", "? Command incomplete"}, // a value read in full, or not at all
      {"btip5=abc", "? Command incomplete"},
      {"btip5?x", "? Command incomplete"},
      {"s", "? SAVE must be typed in full"}, // never a save by a slip
      {"sav", "? SAVE must be typed in full"},
      {"s5=1", "? SAVE takes no element number, operator or value"},
      {"help 3", "? HELP takes no element number, operator or value"},
      {"genfit", "? Unrecognised command"}, // no action registered for its tag yet
  };
  // Error messages are also echoed, so the last logged line is the last case's message.
  for (const Case& c : cases)
    EXPECT_EQ(session->ExecuteCommand(c.text), c.message) << c.text;
  EXPECT_EQ(session->system().ElementByNumber(5)->Excitation(), 0.31);
  EXPECT_EQ(log.lines.back(), "? Unrecognised command");
  // Lower case behaves as upper case.
  session->ExecuteCommand("btip5");
  // A name with no operator prints the current value with five decimals and its unit.
  EXPECT_EQ(log.lines.back(), "Pole-tip field of MQU5 = 0.31000 T");
}

TEST_F(SessionTest, UndefinedElementsAreReportedOnceAndTheBackupIsSaved) {
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(LoadSystem(session->system(),
                         session->folders().program + "Examples/MicroprobeTriplet.pvsx"));
  // Deleting element 7 leaves MQU8 still numbered 8, so element 7 becomes the undefined gap inside
  // the range 5 to 8.
  session->system().DeleteElement(session->system().ElementByNumber(7)); // the lens tube
  EXPECT_FALSE(fs::exists(Backup()));
  // Codes 4 and 8 leave the backup alone.
  session->ExecuteCommand("BTIP99=1");
  session->ExecuteCommand("BTIP2=1");
  EXPECT_FALSE(fs::exists(Backup()));
  const std::size_t before = log.lines.size();
  EXPECT_EQ(session->ExecuteCommand("BTIP5,8*2"), "? Undefined element");
  // Four lines: values for 5, 6 and 8 in order, then one message for the gap, reported once after
  // the others.
  ASSERT_EQ(log.lines.size(), before + 4);
  EXPECT_EQ(log.lines[before], "Pole-tip field of MQU5 = 0.38069 T");
  EXPECT_EQ(log.lines[before + 1], "Pole-tip field of MQU6 = -0.39248 T");
  EXPECT_EQ(log.lines[before + 2], "Pole-tip field of MQU8 = 0.38069 T");
  EXPECT_EQ(log.lines[before + 3], "? Undefined element");
  ASSERT_TRUE(fs::exists(Backup()));
  TSystem check;
  ASSERT_TRUE(LoadSystem(check, Backup()));
  // Element 8 was 0.1903445 before "*2", and the backup written after the undefined-element error
  // holds the doubled value.
  EXPECT_DOUBLE_EQ(check.ElementByNumber(8)->Excitation(), 2 * 0.1903445);
}

TEST_F(SessionTest, ActionsByTagAndTheHelpListing) {
  ASSERT_TRUE(session->Start());
  int runs = 0;
  // Two actions share tag 61, and one TRACE command runs both.
  session->RegisterAction(61, "Trace", [&] { ++runs; });
  session->RegisterAction(61, "Also", [&] { ++runs; });
  EXPECT_EQ(session->ExecuteCommand("TRACE"), "");
  EXPECT_EQ(runs, 2);
  const std::size_t before = log.lines.size();
  session->ExecuteCommand("help");
  const auto& names = session->dictionary().Names();
  // Worked count: one header line, one line per dictionary name, and one closing blank line, so
  // names.size() + 2.
  ASSERT_EQ(log.lines.size(), before + names.size() + 2);
  EXPECT_EQ(log.lines[before], "  The following commands and parameters are available: ");
  EXPECT_EQ(log.lines[before + 1].rfind(names.front(), 0), 0u);
  EXPECT_EQ(log.lines.back(), "");
  // Each name with its description and unit.
  const auto btip = std::find_if(log.lines.begin() + long(before), log.lines.end(),
                                 [](const std::string& l) { return l.rfind("BTIP ", 0) == 0; });
  ASSERT_NE(btip, log.lines.end());
  // Names are padded to ten characters: "BTIP" plus six spaces, then description and unit.
  EXPECT_EQ(*btip, "BTIP      pole-tip field, T");
  EXPECT_FALSE(session->HasAction(0));
  session->RegisterAction(0, "Exit", [&] { runs = 100; });
  ParsedCommand global{0, 0, 0, -1, 0};
  // A command with tag 0 and no element comes back unrecognised, and the Exit action registered
  // for tag 0 does not run.
  EXPECT_EQ(session->ApplyCommand(global, nullptr), "? Unrecognised command");
  EXPECT_EQ(runs, 2);
}

TEST_F(SessionTest, ScriptTranscript) {
  // A copy of the example, so that "save" writes into the test's own folder.
  const std::string file = home.path() + "triplet.pvsx";
  fs::copy_file(ProgramFolder() + "Examples/MicroprobeTriplet.pvsx", file);
  ASSERT_TRUE(session->Start(file));
  // Six lines, six commands; "z3+0.5" adds to the current position, 5.0 m becoming 5.5 m, and the
  // final "save" writes to the file Start opened.
  std::istringstream script("z3\nz3+0.5\nwx3=150\nk5\nlength5\nsave\n");
  EXPECT_EQ(RunCommands(*session, script), 6);
  const std::vector<std::string> expected = {
      "Position of SL3 = 5.00000 m",        "Position of SL3 = 5.50000 m",
      "Full width X of SL3 = 150.00000 um", "Strength k of MQU5 = 12.32659 1/m",
      "Design length of MQU5 = 0.10000 m",
  };
  ASSERT_GE(log.lines.size(), expected.size() + 2);
  // Offset by one because log.lines[0] is the start-up banner.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(log.lines[i + 1], expected[i]);
  EXPECT_EQ(session->system().ElementByNumber(3)->cen, 5.5);
  EXPECT_EQ(log.lines.back().rfind("? ", 0), std::string::npos) << log.lines.back();
  TSystem backup;
  ASSERT_TRUE(LoadSystem(backup, Backup()));
  EXPECT_EQ(backup.ElementByNumber(3)->data.v[0], 150);
  EXPECT_EQ(log.lines.back(), "System saved to " + file);
  TSystem saved;
  ASSERT_TRUE(LoadSystem(saved, file));
  EXPECT_EQ(saved.ElementByNumber(3)->cen, 5.5);
}

TEST_F(SessionTest, SingleRayReadsItsLineAndPrintsTheFinalRecord) {
  ASSERT_TRUE(session->Start(ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  // RAY takes the next input line as its values; the second RAY has no line left, so only one ray
  // is traced.
  std::istringstream script("ray\n10,0,1\nray\n");
  RunCommands(*session, script);
  EXPECT_EQ(session->lastSingleRay(), "10,0,1");
  // The line names every value with its unit: z, then x, y, th, ph with 4 decimals, dp/p with 3.
  const std::string line = log.lines.back();
  EXPECT_EQ(line.substr(0, 14), "z 6.9500 m: x ") << line;
  EXPECT_NE(line.find(" um, y "), std::string::npos) << line;
  EXPECT_NE(line.find(" mr, ph "), std::string::npos) << line;
  // The momentum deviation is printed with three decimals, so a tiny negative value shows as
  // "-0.000".
  EXPECT_EQ(line.substr(line.size() - 14), " dp/p -0.000 %") << line;
  EXPECT_EQ(session->tracer().rayCount(), 1); // the second RAY found no input line
  // Text that is not one to five numbers traces nothing.
  for (const char* text : {"10,nan", "1,x,3", "1,2x", "abc", "", "1,2,3,4,5,6"}) {
    std::istringstream bad(std::string("ray\n") + text + "\n");
    RunCommands(*session, bad);
    EXPECT_EQ(
        log.lines.back(),
        std::string(
            "? The ray must be one to five numbers x,y,th,ph,de (um, um, mr, mr, %), not \"") +
            text + "\"");
  }
  EXPECT_EQ(session->tracer().rayCount(), 1);
}

TEST_F(SessionTest, SingleRayThatFailsSaysWhyInsteadOfShowingZeros) {
  ASSERT_TRUE(session->Start(ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  // A budget of 100 field calls per segment: the ray reaches the object slit, then runs out.
  session->raySettings().maxCalls = 100;
  std::istringstream script("ray\n1,1,0.01\n");
  RunCommands(*session, script);
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[log.lines.size() - 2].substr(0, 11), "z 0.0010 m:");
  EXPECT_EQ(
      log.lines.back(),
      "? the solver failed (result 1): the step became too small or a segment needed more than 100 "
      "field calls (\"Max field calls per ray\" and the accuracies in the ray set); above: the "
      "last stop it "
      "reached");
  // A tube wall: the last stop before it, and why it ended.
  session->raySettings().maxCalls = 50000;
  // Tube walls are enabled both in the ray settings and in the system before the wide ray is
  // traced.
  session->raySettings().tubes = 1;
  session->system().SetTubesActive(true);
  std::istringstream wide("ray\n0,0,2\n");
  RunCommands(*session, wide);
  EXPECT_EQ(log.lines.back(),
            "? the ray hit the wall of a beam tube (result 3); above: the last stop it reached");
}

TEST_F(SessionTest, TraceCommandRunsTheRaySet) {
  ASSERT_TRUE(session->Start(ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  session->raySettings().n = 24;
  session->raySettings().volume = 1;
  // Worked numbers: 24 rays plus the reference give 25 traced; 23 of 24 got through, 95.8 %,
  // printed as 96 %.
  EXPECT_EQ(session->ExecuteCommand("trace"), "");
  EXPECT_EQ(session->tracer().rayCount(), 25);
  const ScreenPage* image = session->screens().PageOf(9);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(image->hits.size(), 1u); // the reference ray and those the slits let through
  EXPECT_EQ(log.lines.back(), "23 rays (96 %)");
  EXPECT_TRUE(fs::exists(session->folders().userData + "RayBackupFile.pmr"));
  EXPECT_TRUE(fs::exists(Backup()));
}

TEST_F(SessionTest, PrincipalPlanesCommandPrintsTheLensSectionsPlanes) {
  ASSERT_TRUE(session->Start(ProgramFolder() + "Examples/MicroprobeTriplet.pvsx"));
  const std::size_t before = log.lines.size();
  EXPECT_EQ(session->ExecuteCommand("planes"), "");
  // Four lines: a heading, an X line with X0 and X1, a Y line, and a blank line.
  ASSERT_EQ(log.lines.size(), before + 4);
  EXPECT_EQ(log.lines[before], "Principal planes");
  EXPECT_EQ(log.lines[before + 1].rfind("X0: ", 0), 0u);
  EXPECT_NE(log.lines[before + 1].find("  X1: "), std::string::npos);
  EXPECT_EQ(log.lines[before + 2].rfind("Y0: ", 0), 0u);
  EXPECT_EQ(log.lines[before + 3], "");
  EXPECT_TRUE(session->system().planesValid);
}

// Missing values become zero, trailing spaces and exponents are accepted, and any stray character,
// empty text, leading comma, sixth value or other separator is rejected.
TEST(SingleRay, TextIsOneToFiveNumbersInFull) {
  double v[5];
  ASSERT_TRUE(ParseRayText("10,0,1", v));
  EXPECT_EQ(v[0], 10);
  EXPECT_EQ(v[2], 1);
  EXPECT_EQ(v[3], 0); // not given
  ASSERT_TRUE(ParseRayText("1,2,3,4,-5e-1 ", v));
  EXPECT_EQ(v[4], -0.5);
  for (const char* text : {"1,x,3,4,5", "1,2x", "", ",1", "1,2,3,4,5,6", "1;2"})
    EXPECT_FALSE(ParseRayText(text, v)) << text;
}

} // namespace
} // namespace pelmora
