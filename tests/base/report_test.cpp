/*
 * Checks message routing. ShowMessage goes to an installed prompter while one is in scope;
 * otherwise it goes to a default that prints to stderr and returns SafeAnswer for the buttons.
 * Fatal goes through an installed handler or exits.
 */
#include "base/report.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(Report, SafeAnswerIsTheHarmlessButton) {
  // Each button set maps to its non-committal answer: Ok, No or Close.
  EXPECT_EQ(SafeAnswer(MessageButtons::Ok), MessageAnswer::Ok);
  EXPECT_EQ(SafeAnswer(MessageButtons::YesNo), MessageAnswer::No);
  EXPECT_EQ(SafeAnswer(MessageButtons::RetryIgnoreClose), MessageAnswer::Close);
}

TEST(Report, InstalledPrompterReceivesMessagesUntilRemoved) {
  {
    test::RecordingPrompter prompter;
    prompter.hasAnswer = true;
    prompter.answer = MessageAnswer::Retry;
    EXPECT_EQ(ShowMessage(MessageKind::Warning, "Cap", "Text", MessageButtons::RetryIgnoreClose),
              MessageAnswer::Retry);
    ASSERT_EQ(prompter.messages.size(), 1u);
    EXPECT_EQ(prompter.messages[0].caption, "Cap");
    EXPECT_EQ(prompter.messages[0].kind, MessageKind::Warning);
  }
  // The default prompter is back: it writes to stderr and gives the safe answer.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ShowMessage(MessageKind::Confirmation, "Q", "Really?\n", MessageButtons::YesNo),
            MessageAnswer::No);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Q: Really?\n");
}

TEST(Report, FatalGoesThroughTheInstalledHandler) {
  // While the trap lives, Fatal throws FatalCalled instead of ending the process.
  test::FatalTrap trap;
  EXPECT_THROW(Fatal("the end"), test::FatalCalled);
}

TEST(ReportDeathTest, DefaultFatalPrintsAndExitsWithOne) {
  // Without a trap, Fatal prints its text and exits with status 1.
  EXPECT_EXIT(Fatal("gone"), testing::ExitedWithCode(1), "gone");
}

} // namespace
} // namespace pelmora
