// The Windows platform layer, with standard output redirected as the test
// runner has it: the clear sequence stands in for clearing the console, and
// the pause keeps to its length rather than to the scheduler's tick.
#include <chrono>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform.h"

namespace {

TEST(WindowsConsole, RedirectedOutputGetsTheClearSequence) {
  ConsoleOpen();
  std::ostringstream out;
  std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
  ConsoleBeginFrame();
  ConsoleEndFrame();
  std::cout.rdbuf(saved);
  ConsoleClose();
  EXPECT_EQ(out.str(), clearSequence);
}

TEST(WindowsConsole, PauseLastsTenMillisecondsNotATick) {
  ConsoleOpen();
  const int pauses = 50;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < pauses; i++)
    Pause(10);
  const double mean =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
      pauses;
  ConsoleClose();
  EXPECT_GE(mean, 10.0);
  EXPECT_LT(mean, 11.0) << "a 15.6 ms tick would make the game a third slower";
}

} // namespace
