// Thousands of games of random keys, and steered games past a full tail, with
// the rules' invariants checked after every step and every frame. A failure
// names the seed of its game; WRAPTAIL_SEED=N replays that one game alone.
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "console.h"
#include "fake_console.h"
#include "harness.h"

namespace {

using Cell = std::pair<int, int>;

// The first broken invariant of a frame, or "" if it has none.
std::string FrameFault(const std::string &frame) {
  std::istringstream in(frame);
  std::string line;
  int lines = 0, heads = 0;
  while (std::getline(in, line)) {
    lines++;
    if (lines <= 19 && line.size() != 22)
      return "line " + std::to_string(lines) + " is " + std::to_string(line.size()) + " long";
    if (lines == 20 && line != "Score:" + std::to_string(score))
      return "score line " + line;
    for (char c : line)
      heads += c == 'O';
  }
  if (lines != 20)
    return std::to_string(lines) + " lines";
  if (heads != 1)
    return std::to_string(heads) + " heads";
  return "";
}

bool Inside(int c, int r) { return c >= 0 && c < width && r >= 0 && r < height; }

// Plays keys in-process, frame by frame as the main loop does, checking every
// invariant; stops at the first fault, reported with the seed.
void PlayChecked(const std::string &keys, unsigned seed) {
  LoadState();
  FakeKeys(keys);
  ::Setup();
  std::deque<Cell> trail; // the head's cells, newest first
  int eaten = 0;
  for (std::size_t frame = 0; !gameOver && frame <= keys.size(); frame++) {
    std::ostringstream out;
    std::streambuf *saved = std::cout.rdbuf(out.rdbuf());
    Draw();
    std::cout.rdbuf(saved);
    const std::string fault = FrameFault(out.str().substr(7));
    ASSERT_EQ(fault, "") << "seed " << seed << ", frame " << frame;

    Input();
    const Cell fruit(fruitX, fruitY);
    trail.push_front({x, y});
    Logic();
    eaten += Cell(x, y) == fruit;
    ASSERT_TRUE(Inside(x, y) && Inside(fruitX, fruitY)) << "seed " << seed << ", frame " << frame;
    ASSERT_TRUE(nTail >= 0 && nTail <= tailCapacity) << "seed " << seed << ", frame " << frame;
    ASSERT_EQ(score, 10 * eaten) << "seed " << seed << ", frame " << frame;
    for (int k = 0; k < nTail; k++)
      ASSERT_EQ(Cell(tailX[k], tailY[k]), trail[static_cast<std::size_t>(k)])
          << "segment " << k << ", seed " << seed << ", frame " << frame;
    if (trail.size() > static_cast<std::size_t>(tailCapacity))
      trail.pop_back();
  }
}

// Random bytes of every value, with the five keys weighted up.
std::string RandomKeys(std::mt19937 &random) {
  static const char keys[] = "adwsx";
  std::string out(random() % 400, '\0');
  for (char &c : out) {
    const unsigned pick = random() % 100;
    c = pick < 60 ? keys[pick % 4] : pick < 61 ? 'x' : static_cast<char>(random() % 256);
  }
  return out;
}

const char *ReplaySeed() { return std::getenv("WRAPTAIL_SEED"); }

TEST(Invariants, RandomKeyGames) {
  unsigned first = 1, last = 10000;
  if (ReplaySeed())
    first = last = static_cast<unsigned>(std::strtoul(ReplaySeed(), nullptr, 10));
  for (unsigned seed = first; seed <= last; seed++) {
    std::mt19937 random(seed);
    PlayChecked(RandomKeys(random), seed);
    if (HasFatalFailure())
      return;
  }
}

// Steered past a hundred fruits, with random keys at times, so the capacity
// rule and long tails are checked as well.
TEST(Invariants, SteeredGamesPastAFullTail) {
  std::string steered = SteerKeys(104);
  ASSERT_EQ(nTail, tailCapacity);
  for (unsigned seed = 1; seed <= 20; seed++) {
    std::mt19937 random(seed);
    std::string keys = steered;
    const std::string tail = RandomKeys(random);
    if (seed > 1) // the first game is steered all the way
      keys.insert(keys.size() - random() % 200, tail.substr(0, 3));
    PlayChecked(keys + tail, seed);
    if (HasFatalFailure())
      return;
  }
}

} // namespace
