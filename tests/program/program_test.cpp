// The built program on a pipe, fed key scripts as a player would type them.
#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "game.h"
#include "game_process.h"
#include "harness.h"

namespace {

// The program's frames must be the in-process game's frames, to the byte.
void ExpectSameGameAsInProcess(const std::string &keys, const Finished &run) {
  ASSERT_TRUE(WIFEXITED(run.status)) << "wait status " << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  const std::string expected = PlayFrames(keys, 1000000);
  EXPECT_EQ(SplitFrames(run.output).size(), SplitFrames(expected).size());
  EXPECT_TRUE(run.output == expected) << "the program's frames differ from the rules' frames";
  EXPECT_EQ(run.output.find('\x1b', 0), 0u);
  for (const std::string &frame : SplitFrames(run.output))
    EXPECT_EQ(frame.find('\x1b'), std::string::npos) << "no terminal marks on a pipe";
}

std::string HeadLine(const std::string &frame) {
  // Board row 8 is the tenth line of a frame.
  std::size_t at = 0;
  for (int i = 0; i < 9; i++)
    at = frame.find('\n', at) + 1;
  return frame.substr(at, frame.find('\n', at) - at);
}

TEST(Program, PlaysAKeyScriptOneKeyPerFrame) {
  const Finished run = RunOnPipe("ddx", 20);
  const std::vector<std::string> frames = SplitFrames(run.output);
  ASSERT_EQ(frames.size(), 3u);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(HeadLine(frames[static_cast<std::size_t>(i)]).find('O'),
              11u + static_cast<std::size_t>(i));
  EXPECT_EQ(frames[0].substr(frames[0].size() - 10), "#\nScore:0\n");
  ExpectSameGameAsInProcess("ddx", run);
}

TEST(Program, IgnoresJunkAndTakesOneCodePerFrame) {
  const std::string keys = std::string("\0\xff\x1b[A\xe0H", 7) + "DXq\r\n" + "wwax";
  const Finished run = RunOnPipe(keys, 20);
  ASSERT_EQ(SplitFrames(run.output).size(), keys.size());
  ExpectSameGameAsInProcess(keys, run);
}

// A seed given, as the arcade's gate gives each of its games one, puts the
// fruits elsewhere; none, or one that is no number, keeps the rules' own
// cells, frame for frame.
TEST(Program, ASeedMovesTheFruitsAndNoneKeepsTheRules) {
  for (const char *notASeed :
       {static_cast<const char *>(nullptr), "", "12x", "-3", "99999999999"}) {
    if (notASeed != nullptr)
      setenv("WRAPTAIL_SEED", notASeed, 1);
    ExpectSameGameAsInProcess("ddx", RunOnPipe("ddx", 20));
    unsetenv("WRAPTAIL_SEED");
  }
  std::set<std::size_t> cells;
  for (const char *seed : {"2", "3", "4", "5", "6", "7", "8", "9"}) {
    setenv("WRAPTAIL_SEED", seed, 1);
    const Finished run = RunOnPipe("x", 20);
    unsetenv("WRAPTAIL_SEED");
    ASSERT_EQ(SplitFrames(run.output).size(), 1u) << "seed " << seed;
    cells.insert(run.output.find('F'));
  }
  EXPECT_GE(cells.size(), 4u) << "eight seeds put the first fruit in " << cells.size() << " cells";
}

// A seed whose first fruit would fall on the head's start cell is passed
// over: the head, still there, would eat it and run into the tail it grew
// before its player could move.
TEST(Program, ASeedNeverEndsAGameBeforeItsFirstKey) {
  unsigned seed = 2;
  for (;; seed++) {
    std::srand(seed);
    ::Setup(); // the game's, not the test's
    if (fruitX == x && fruitY == y)
      break;
  }
  setenv("WRAPTAIL_SEED", std::to_string(seed).c_str(), 1);
  const Finished run = RunOnPipe("qqqqqqqqqqx", 20);
  unsetenv("WRAPTAIL_SEED");
  const std::vector<std::string> frames = SplitFrames(run.output);
  ASSERT_EQ(frames.size(), 11u) << "seed " << seed << ": the game ended on its own";
  EXPECT_NE(frames[0].find('F'), std::string::npos) << "the fruit is under the head";
}

TEST(Program, EndsOnACollision) {
  // Eat three fruits, then turn straight back into the tail; no x is needed.
  const std::string keys = SteerIntoTail(3);
  const Finished run = RunOnPipe(keys + "dddddd", 60);
  ASSERT_EQ(SplitFrames(run.output).size(), keys.size())
      << "the game ends after the reversing frame";
  ExpectSameGameAsInProcess(keys, run);
}

// Standard output left non-blocking by whoever opened it, and full: the game
// waits for room, and every frame arrives.
TEST(Program, WaitsForRoomOnANonBlockingOutput) {
  const Finished run = RunOnFullPipe("ddwwaasx", 60);
  ExpectSameGameAsInProcess("ddwwaasx", run);
}

// Every frame ends in its 10 ms pause, the last one too. Only the lower bound
// is checked: a loaded machine may take longer, never shorter.
TEST(Program, EachFrameTakesItsPause) {
  const int frames = 100;
  const std::string keys = std::string(frames - 1, '.') + "x";
  const auto start = std::chrono::steady_clock::now();
  const Finished run = RunOnPipe(keys, 20);
  const double tookMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(SplitFrames(run.output).size(), static_cast<std::size_t>(frames));
  EXPECT_GE(tookMs, 10.0 * frames);
}

// Past the tail's capacity: score keeps rising, the tail stays at 100.
TEST(Program, ALongGamePastAHundredFruits) {
  const std::string keys = SteerKeys(102) + "x";
  ASSERT_FALSE(gameOver) << "the steering ran into the tail";
  EXPECT_EQ(nTail, 100);
  const Finished run = RunOnPipe(keys, 500);
  const std::vector<std::string> frames = SplitFrames(run.output);
  ASSERT_EQ(frames.size(), keys.size());
  EXPECT_NE(frames.back().find("Score:1020\n"), std::string::npos);
  ExpectSameGameAsInProcess(keys, run);
}

} // namespace
