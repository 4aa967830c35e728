#include "app/console.h"

#include <gtest/gtest.h>

namespace pelmora {
namespace {

TEST(Console, KeepsTheLast32Lines) {
  TpmTTY tty;
  for (int i = 0; i < 40; ++i)
    tty.AddLine("line " + std::to_string(i));
  ASSERT_EQ(tty.lines().size(), 32u);
  EXPECT_EQ(tty.lines().front(), "line 8");
  EXPECT_EQ(tty.lines().back(), "line 39");
}

TEST(Console, PromptEntryAndRecall) {
  TpmTTY tty;
  tty.NewPrompt();
  tty.RecallAbove(); // fewer than three lines: nothing
  EXPECT_EQ(tty.lines().size(), 1u);
  tty.Type("EXC3");
  EXPECT_EQ(tty.TakeCommand(), "EXC3");
  tty.AddLine("Excitation of MQU3 = 0.30000");
  tty.NewPrompt();
  ASSERT_EQ(tty.lines().size(), 3u);
  // Up: the line above the input line comes back as a new last line.
  tty.RecallAbove();
  ASSERT_EQ(tty.lines().size(), 4u);
  EXPECT_EQ(tty.lines().back(), "Excitation of MQU3 = 0.30000");
  tty.AddLine("x");
  tty.NewPrompt();
  tty.RecallAbove();
  EXPECT_EQ(tty.lines().back(), "x");
  // A recalled prompt line loses its prompt when entered.
  TpmTTY again;
  again.NewPrompt();
  again.Type("Z2");
  again.NewPrompt();
  again.NewPrompt();
  again.RecallAbove();
  EXPECT_EQ(again.TakeCommand(), "");
  class Sink : public ConsoleSink {
  public:
    void AddLine(const std::string& t) override { seen += t + "|"; }
    std::string seen;
  } sink;
  again.SetEcho(&sink);
  again.AddLine("a");
  again.AddLine("b");
  EXPECT_EQ(sink.seen, "a|b|");
}

} // namespace
} // namespace pelmora
